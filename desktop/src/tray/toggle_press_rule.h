// The toggle shortcut's press rule: a press toggles the bar unless it comes while the keys
// are still held from a press at most 1000 ms earlier (held keys repeat their presses).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace corvella {

class TogglePressRule {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit TogglePressRule(Clock clock = &std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  // A press report: true when it toggles the bar.
  bool on_press();
  // A release report.
  void on_release() { held_.store(false); }

 private:
  Clock clock_;
  std::atomic<bool> held_{false};
  std::atomic<std::uint64_t> last_press_ms_{0};
  std::once_flag clock_start_once_;
  std::chrono::steady_clock::time_point clock_start_;
};

}  // namespace corvella
