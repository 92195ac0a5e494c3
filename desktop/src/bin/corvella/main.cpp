// The desktop program: the bar on the user's screen.
#include "app/app.h"
#include "storage/memory_reuse.h"

int main(int argc, char** argv) {
  corvella::keep_freed_memory_for_reuse();
  return corvella::program_main(argc, argv, corvella::kEmbeddedAssets);
}
