// Test support for the watchers: a temporary folder and waiting on a condition without
// measuring time (the limit only guards against a hang).
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "temp_folder.h"

namespace corvella::test {

// Polls `done` until it holds; false when it still does not hold after a long while.
inline bool eventually(const std::function<bool()>& done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace corvella::test
