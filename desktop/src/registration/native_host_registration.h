// Registration of corvella-host with the browser at every start, when the host program
// stands beside the desktop program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvella {

// The manifest's exact text for a host at `host_path`: sorted keys, two-space indent, no
// final line break; bytes of the path that are not UTF-8 become U+FFFD.
std::optional<std::string> native_host_manifest_text(const std::filesystem::path& host_path);

// Writes the manifest and its registrations when `program`'s folder holds the host; silent.
void register_native_host(const std::filesystem::path& program, const std::filesystem::path& data_folder);

}  // namespace corvella
