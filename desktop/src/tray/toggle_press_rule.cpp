/*
 * Decides whether a shortcut press toggles the bar, from the held flag and the time of the press
 * before.
 */
#include "tray/toggle_press_rule.h"

namespace corvella {

bool TogglePressRule::on_press() {
  const auto now_point = clock_();
  std::call_once(clock_start_once_, [&] { clock_start_ = now_point; });
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now_point - clock_start_).count();
  const std::uint64_t now = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
  // Refused repeats move this time on too: with presses at 0, 600 and 1200 ms and no release, the
  // last is measured from 600 and still refused.
  const std::uint64_t previous = last_press_ms_.exchange(now);
  const bool was_held = held_.exchange(true);
  const std::uint64_t since = now >= previous ? now - previous : 0;
  return !(was_held && since <= 1000);
}

}  // namespace corvella
