// The running program's own absolute path, read from /proc/self/exe once at start (later
// reads would see "(deleted)" after an update replaced the file).
#pragma once

#include <filesystem>

namespace corvella {

// Reads and keeps the path; call before anything may replace the program file.
void remember_program_path();

// The kept path; empty when it could not be read.
const std::filesystem::path& program_path();

}  // namespace corvella
