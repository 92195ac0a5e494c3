// Reading and writing native-messaging frames.
#include "bin/corvella_host/framing.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "json/json_reader.h"
#include "json/simd_reader.h"
#include "json/json_writer.h"
#include "platform/posix/fd_write.h"

namespace corvella {

std::size_t FdReader::read_some(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

std::size_t MemoryReader::read_some(char* buffer, std::size_t size) {
  std::size_t n = size < bytes_.size() ? size : bytes_.size();
  std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return n;
}

namespace {

bool read_exact(ByteReader& reader, char* buffer, std::size_t size) {
  std::size_t have = 0;
  while (have < size) {
    std::size_t got = reader.read_some(buffer + have, size - have);
    if (got == 0) return false;
    have += got;
  }
  return true;
}

void put_length(std::string& out, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
}

}  // namespace

std::optional<std::string> read_frame(ByteReader& reader) {
  unsigned char prefix[4];
  if (!read_exact(reader, reinterpret_cast<char*>(prefix), 4)) return std::nullopt;
  std::uint32_t length = static_cast<std::uint32_t>(prefix[0]) |
                         (static_cast<std::uint32_t>(prefix[1]) << 8) |
                         (static_cast<std::uint32_t>(prefix[2]) << 16) |
                         (static_cast<std::uint32_t>(prefix[3]) << 24);
  if (length == 0 || length > kMaxIncomingMessage) return std::nullopt;
  std::string body(length, '\0');
  if (!read_exact(reader, body.data(), length)) return std::nullopt;
  return body;
}

std::optional<nlohmann::json> parse_message(std::string_view body) {
  // The fast reader gives the same value wherever it reads one; what it refuses (integers
  // beyond 64 bits, which become floats) goes to the full reader.
  if (auto fast = read_json_tree(body)) return std::move(fast).value();
  auto parsed = parse_json(body);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

std::optional<nlohmann::json> read_message(ByteReader& reader) {
  std::optional<std::string> body = read_frame(reader);
  if (!body) return std::nullopt;
  return parse_message(*body);
}

std::string message_body(const nlohmann::json& value) { return compact_json_text(value); }

namespace {
// The length prefix and body of a frame; a body too long to frame is sent empty.
std::string frame_of(std::string_view body) {
  std::string frame;
  if (body.size() > 0xFFFFFFFFu) {
    put_length(frame, 0);
    return frame;
  }
  frame.reserve(body.size() + 4);
  put_length(frame, static_cast<std::uint32_t>(body.size()));
  frame += body;
  return frame;
}
}  // namespace

std::string frame_message(const nlohmann::json& value) { return frame_of(message_body(value)); }

void MessageSink::send_text(std::string_view body) {
  if (auto value = parse_message(body)) send(*value);
}

void StringMessageSink::send_text(std::string_view body) { out += frame_of(body); }

void FdMessageSink::send(const nlohmann::json& value) { send_text(message_body(value)); }

void FdMessageSink::send_text(std::string_view body) {
  std::string prefix;
  put_length(prefix, body.size() > 0xFFFFFFFFu ? 0u : static_cast<std::uint32_t>(body.size()));
  if (body.size() > 0xFFFFFFFFu) body = {};
  std::lock_guard<std::mutex> lock(mutex_);
  // Failures are not reported: the browser has gone and nothing can be told to it.
  if (body.size() < 64 * 1024) {
    prefix += body;  // one write for the usual small message
    (void)write_all_to(fd_, prefix);
  } else if (write_all_to(fd_, prefix) == 0) {
    (void)write_all_to(fd_, body);
  }
}

}  // namespace corvella
