/*
 * Reads the process's own executable link once and keeps the result for the rest of the run.
 */
#include "registration/program_path.h"

#include <mutex>

namespace corvella {

namespace {

std::filesystem::path& kept() {
  static std::filesystem::path path;
  return path;
}

std::once_flag read_once;

}  // namespace

void remember_program_path() {
  std::call_once(read_once, [] {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A failed read is not repeated: the flag is spent and the path stays empty.
    if (!ec) kept() = path;
  });
}

const std::filesystem::path& program_path() {
  remember_program_path();
  return kept();
}

}  // namespace corvella
