// This computer's name from gethostname(2).
#include "platform/host_name.h"

#include <climits>
#include <unistd.h>

namespace corvella {

// Returns the host name, or nullopt on failure or an empty name; the unused last zero byte keeps
// it terminated.
std::optional<std::string> physical_host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  std::string name(buf);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace corvella
