// Linux form of the process probe: a scan of /proc/<pid>/comm.
#include "platform/process_probe.h"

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

}  // namespace

bool is_process_running(std::string_view name, const std::filesystem::path& proc_root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(proc_root, ec);
  if (ec) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& path = it->path();
    if (all_digits(path.filename().string())) {
      std::ifstream comm(path / "comm");
      std::string line;
      // A process that ended meanwhile has no readable entry any more.
      if (comm && std::getline(comm, line) && line == name) return true;
    }
  }
  return false;
}

}  // namespace corvella
