/*
 * Passes each record to one process-wide sink held under a mutex, with an atomic flag beside it so
 * that log_takes answers without locking.
 */
#include "storage/diagnostics.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace corvella {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<LogSink>& sink_slot() {
  static std::shared_ptr<LogSink> sink;
  return sink;
}

std::atomic<bool>& sink_installed() {
  static std::atomic<bool> installed{false};
  return installed;
}

}  // namespace

void set_log_sink(LogSink sink) {
  std::lock_guard<std::mutex> guard(sink_mutex());
  sink_slot() = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
  // Set under the lock, so concurrent installs cannot leave flag and slot disagreeing.
  sink_installed().store(sink_slot() != nullptr, std::memory_order_release);
}

bool log_takes(LogLevel) { return sink_installed().load(std::memory_order_acquire); }

void log_record(LogLevel level, std::string target, int line, std::string text) {
  std::shared_ptr<LogSink> sink;
  {
    // Only the pointer is copied under the lock: a running sink can log or be replaced without
    // deadlock, and the copy keeps it alive.
    std::lock_guard<std::mutex> guard(sink_mutex());
    sink = sink_slot();
  }
  if (sink) (*sink)(LogRecord{level, std::move(target), line, std::move(text)});
}

}  // namespace corvella
