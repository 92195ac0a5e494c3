// The desktop program's spine: start-up in its order (the configuration assembled on a
// thread of its own, the bar window, setup, the command handler) and the event loop.
#pragma once

#include <string>
#include <vector>

#include "shell/assets.h"

namespace corvella {

struct LaunchOptions {
  bool automation = false;         // allow WebDriver sessions (tests)
  bool page_console = false;        // the page's console on the terminal (tests)
  bool report_first_frame = false;  // print "first-frame" after the page's first painted frames, and
                                    // "shown" when the page first shows the bar (benchmarks)
  std::vector<std::string> arguments;  // the rest of the command line (palette links later)
};

LaunchOptions parse_launch_options(int argc, char** argv);

// The program's entry: runs until the event loop ends; returns the exit code.
int program_main(int argc, char** argv, const AssetTable& assets);

}  // namespace corvella
