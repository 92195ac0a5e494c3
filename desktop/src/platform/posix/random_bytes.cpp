// Random bytes from libsodium, which draws on the kernel's random source.
#include "platform/random_bytes.h"

#include <sodium.h>

namespace corvella {

void fill_random_bytes(std::uint8_t* out, std::size_t size) {
  static const int ready = sodium_init();
  (void)ready;
  randombytes_buf(out, size);
}

}  // namespace corvella
