// This computer's name (GetComputerNameExW on Windows, gethostname here).
#pragma once

#include <optional>
#include <string>

namespace corvella {

// The physical host name as UTF-8, or none when it cannot be read.
std::optional<std::string> physical_host_name();

}  // namespace corvella
