// Random bytes from the system's preferred generator.
#include "platform/random_bytes.h"

#include <windows.h>
#include <bcrypt.h>

namespace corvella {

void fill_random_bytes(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    const ULONG chunk = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
    BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    out += chunk;
    size -= chunk;
  }
}

}  // namespace corvella
