// The clocks the sync engine reads: wall time for the records it writes, monotonic time for
// the debouncer. Tests and the simulation inject their own.
#pragma once

#include <chrono>
#include <functional>

namespace corvella {

struct SyncClock {
  // Whole milliseconds since 1970-01-01 UTC as a float; 0 before 1970.
  std::function<double()> wall_ms;
  std::function<std::chrono::steady_clock::time_point()> steady;
};

const SyncClock& system_sync_clock();

}  // namespace corvella
