// New random version-4 UUIDs in the upper-case form the desktop program writes
// (device ids, conflict copies).
#pragma once

#include <string>

namespace corvella {

// 16 bytes from the system's random source with the version and variant bits set,
// as 36 characters with hyphens and upper-case hexadecimal digits.
std::string new_uuid_upper();

}  // namespace corvella
