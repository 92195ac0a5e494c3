// The floor of the tool's commands as one process, for whole-process timing beside them:
//   store_floor FILE        one read of FILE, the way the store's reader reads a long file
//   store_floor FILE DIR    the same, then one durable save of its bytes as DIR/floor.json in
//                           the save's own order (durable_save_floor.h)
#include <cstdio>

#include "durable_save_floor.h"
#include "json/simd_reader.h"
#include "platform/padded_file.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: store_floor FILE [DIR]\n");
    return 2;
  }
  auto bytes = corvella::read_file_padded(argv[1], corvella::kJsonTextPadding);
  if (!bytes) return 1;
  if (argc == 3 && !corvella::bench::durable_save_floor(argv[2], bytes->bytes())) return 1;
  return 0;
}
