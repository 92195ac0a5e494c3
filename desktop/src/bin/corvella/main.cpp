// The desktop program: the bar on the user's screen.
#include "lib/app.h"

int main(int argc, char** argv) { return corvella::program_main(argc, argv, corvella::kEmbeddedAssets); }
