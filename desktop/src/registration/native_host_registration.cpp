/*
 * Builds the browser's native messaging manifest for the host program that stands next to this one
 * and passes it to the platform's publisher. The host path is made valid UTF-8 before it enters
 * the JSON. Registration ends silently when the program path has no folder or the host cannot be
 * found there.
 */
#include "registration/native_host_registration.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "json/json_writer.h"
#include "platform/native_host_registry.h"

namespace corvella {

namespace {

// Valid UTF-8 sequences are kept; every byte that starts no valid sequence becomes U+FFFD.
std::string valid_utf8(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // The length comes from the lead byte alone; 80 to C1 and F5 to FF give 0, since they cannot
    // start a valid sequence.
    std::size_t length = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3
                                                                : (b >= 0xF0 && b <= 0xF4)   ? 4
                                                                                             : 0;
    // The length check comes first so that the loop and the second-byte tests below stay within
    // the input.
    bool ok = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; ok && k < length; ++k) {
      ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    if (ok && length >= 3) {
      const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
      if (b == 0xE0 && b1 < 0xA0) ok = false;   // overlong
      if (b == 0xED && b1 >= 0xA0) ok = false;  // surrogate
      if (b == 0xF0 && b1 < 0x90) ok = false;   // overlong
      if (b == 0xF4 && b1 >= 0x90) ok = false;  // above U+10FFFF
    }
    if (ok) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      append_utf8(out, U'\uFFFD');
      // Just one byte is consumed, so the bytes after it are judged afresh: E2 82 41 gives U+FFFD
      // twice and then the letter A.
      i += 1;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> native_host_manifest_text(const std::filesystem::path& host_path) {
  nlohmann::json manifest = {
      {"allowed_origins",
       {"chrome-extension://fekohlicmaghkamfhjnmhkngknhlpcgm/", "chrome-extension://jjcakkblmcedjmfchdhnfljcaklkimmj/"}},
      {"description", "Corvella Native Messaging Host"},
      {"name", kNativeHostName},
      {"path", valid_utf8(host_path.string())},
      {"type", "stdio"},
  };
  auto text = write_json_pretty(manifest);
  if (!text) return std::nullopt;
  return *text;
}

void register_native_host(const std::filesystem::path& program, const std::filesystem::path& data_folder) {
  if (program.empty() || !program.has_parent_path()) return;
  const std::filesystem::path host = program.parent_path() / kNativeHostProgram;
  std::error_code ec;
  (void)std::filesystem::status(host, ec);  // any entry of that name counts
  // A missing host sets ec as well, so this one test covers both absence and a failed lookup.
  if (ec) return;
  publish_native_host_manifest(data_folder / (std::string(kNativeHostName) + ".json"),
                               native_host_manifest_text(host));
}

}  // namespace corvella
