// Bytes from the system's cryptographic random source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvella {

void fill_random_bytes(std::uint8_t* out, std::size_t size);

}  // namespace corvella
