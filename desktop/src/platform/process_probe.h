// Tells whether a process of a given name is running, so the host can tell whether the desktop
// program is up.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvella {

// True when some process of this user (the real user id) has a name (its command name as the
// system keeps it) equal to `name` exactly, letter case included. `proc_root` is the process
// table's folder; tests point it at a fake one.
bool is_process_running(std::string_view name,
                        const std::filesystem::path& proc_root = "/proc");

}  // namespace corvella
