// Linux form of the process probe: a scan of /proc/<pid>/comm.
#include "platform/process_probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <string>
#include <system_error>

namespace corvella {

namespace {

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!std::isdigit(c)) return false;
  }
  return true;
}

// Whether the process's entry belongs to this user (the system gives each process's entry the
// owner the process runs as).
bool owned_by_this_user(const std::filesystem::path& entry) {
  struct stat info {};
  return ::stat(entry.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

}  // namespace

bool is_process_running(std::string_view name, const std::filesystem::path& proc_root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(proc_root, ec);
  if (ec) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& path = it->path();
    // Another user's desktop program shares no store with this user's browser.
    if (all_digits(path.filename().string()) && owned_by_this_user(path)) {
      std::ifstream comm(path / "comm");
      std::string line;
      // A process that ended meanwhile has no readable entry any more.
      if (comm && std::getline(comm, line) && line == name) return true;
    }
  }
  return false;
}

}  // namespace corvella
