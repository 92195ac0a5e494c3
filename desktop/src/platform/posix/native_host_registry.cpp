// The Linux form: the manifest is written in the data folder and, as Chrome and Chromium
// read it, in their per-user NativeMessagingHosts folders.
#include "platform/native_host_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace corvella {

namespace {

// Creates or truncates the file and writes the text in place; no temporary file.
void write_in_place(const std::filesystem::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::filesystem::path config_home() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return config;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".config";
}

}  // namespace

void publish_native_host_manifest(const std::filesystem::path& manifest_path, const std::optional<std::string>& text) {
  if (!text) return;
  write_in_place(manifest_path, *text);
  const std::string file_name = std::string(kNativeHostName) + ".json";
  for (const char* browser : {"google-chrome", "chromium"}) {
    const std::filesystem::path folder = config_home() / browser / "NativeMessagingHosts";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec) write_in_place(folder / file_name, *text);
  }
}

}  // namespace corvella
