#include "sync/friendly_error.h"

#include <array>
#include <cctype>
#include <initializer_list>

namespace corvella {
namespace {

struct Row {
  std::initializer_list<const char*> needles;
  const char* text;
};

// The first row with a match wins. Besides the words of other systems, the rows carry the
// texts this system's errno descriptions use for the same situations.
const std::array<Row, 4> kRows = {{
    {{"no such file", "cannot find", "not found", "not a directory", "transport endpoint is not connected",
      "stale file handle", "no such device"},
     "Sync isn't working \xE2\x80\x94 the sync folder can't be found. Make sure your cloud storage is "
     "connected and the folder is available."},
    {{"permission denied", "access is denied", "operation not permitted", "read-only file system"},
     "Sync isn't working \xE2\x80\x94 Corvella doesn't have permission to access the sync folder."},
    {{"no space", "disk full", "storage full", "quota exceeded"},
     "Sync isn't working \xE2\x80\x94 your disk is full. Free up some space and try again."},
    {{"network", "offline", "connection", "no route to host", "host is down"},
     "Sync isn't working \xE2\x80\x94 check your internet connection."},
}};

const char* kGeneral = "Sync ran into a problem. Check that your sync folder is available and try again.";

}  // namespace

std::string friendly_sync_error(std::string_view error) {
  // Only ASCII letters matter for the needles; other characters are compared as they are.
  std::string lower(error);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Row& row : kRows)
    for (const char* needle : row.needles)
      if (lower.find(needle) != std::string::npos) return row.text;
  return kGeneral;
}

}  // namespace corvella
