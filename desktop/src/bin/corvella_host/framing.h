// Native-messaging framing of the host: a four-byte little-endian length, then that many bytes
// of UTF-8 JSON, in both directions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvella {

// Largest body accepted from the browser (4 MiB); 0 is refused as well.
inline constexpr std::uint32_t kMaxIncomingMessage = 4u * 1024u * 1024u;

// Largest body the browser takes from the host (1 MiB): it drops the connection on a longer one.
inline constexpr std::size_t kMaxOutgoingMessage = 1024u * 1024u;

// Where message bytes come from: standard input, or memory in tests and the fuzzer.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to `size` bytes; 0 means end of input or an error.
  virtual std::size_t read_some(char* buffer, std::size_t size) = 0;
};

class FdReader final : public ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  std::size_t read_some(char* buffer, std::size_t size) override;

 private:
  int fd_;
};

class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(std::string_view bytes) : bytes_(bytes) {}
  std::size_t read_some(char* buffer, std::size_t size) override;
  std::size_t remaining() const { return bytes_.size(); }

 private:
  std::string_view bytes_;
};

// Reads one frame's body, unparsed. Nothing at end of input before or inside the frame, for a
// length of 0 or above the limit (the body is then left unread), or on a read error.
std::optional<std::string> read_frame(ByteReader& reader);

// The body as one JSON value (whitespace may follow it); nothing when it is not exactly that.
std::optional<nlohmann::json> parse_message(std::string_view body);

// Reads one message: read_frame, then parse_message. Nothing when no further message can be read.
std::optional<nlohmann::json> read_message(ByteReader& reader);

// The compact body of an outgoing message: keys in byte order, UTF-8 unescaped, floats with ".0".
std::string message_body(const nlohmann::json& value);

// The whole frame: length prefix and body.
std::string frame_message(const nlohmann::json& value);

// Where replies go. send() never reports failure.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void send(const nlohmann::json& value) = 0;
  // Sends a body already in the outgoing form (message_body's text of a value).
  virtual void send_text(std::string_view body);
};

// Writes frames to a file descriptor (standard output), one whole frame at a time.
class FdMessageSink final : public MessageSink {
 public:
  explicit FdMessageSink(int fd) : fd_(fd) {}
  void send(const nlohmann::json& value) override;
  void send_text(std::string_view body) override;

 private:
  int fd_;
  std::mutex mutex_;
};

// Collects frames in memory (tests, the fuzzer, the benchmark).
class StringMessageSink final : public MessageSink {
 public:
  void send(const nlohmann::json& value) override { out += frame_message(value); }
  void send_text(std::string_view body) override;
  std::string out;
};

}  // namespace corvella
