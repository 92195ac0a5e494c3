// Diagnostic records (level, target, source line, text) sent to an injectable sink.
// No sink is installed by default, so records go nowhere unless a program or test sets one.
#pragma once

#include <functional>
#include <string>

namespace corvella {

enum class LogLevel { error, warn, info };

struct LogRecord {
  LogLevel level;
  std::string target;  // "app_lib", "app_lib::sync", "app_lib::storage"
  int line;
  std::string text;
};

using LogSink = std::function<void(const LogRecord&)>;

// Installs `sink` (an empty function removes it). Safe from any thread.
void set_log_sink(LogSink sink);

// Sends one record to the installed sink, if any.
void log_record(LogLevel level, std::string target, int line, std::string text);

// Whether a record of `level` would reach a sink now: callers building costly texts (a line per
// palette) skip them when nothing takes them.
bool log_takes(LogLevel level);

}  // namespace corvella
