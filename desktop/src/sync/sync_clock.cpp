/*
 * Builds the real clocks once, on first use, and hands out that instance.
 */
#include "sync/sync_clock.h"

#include "storage/store_access.h"

namespace corvella {

const SyncClock& system_sync_clock() {
  static const SyncClock clock{[] { return unix_millis_now(); }, [] { return std::chrono::steady_clock::now(); }};
  return clock;
}

}  // namespace corvella
