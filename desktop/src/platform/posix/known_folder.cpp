// The roaming application-data folder here: $XDG_DATA_HOME, else ~/.local/share.
#include "platform/known_folder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace corvella {

Result<std::filesystem::path> known_roaming_app_data_folder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Relative values are to be ignored.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  std::filesystem::path base;
  if (home != nullptr && home[0] != '\0') {
    base = home;
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    base = pw->pw_dir;
  } else {
    return make_error("the home folder could not be found");
  }
  return base / ".local" / "share";
}

}  // namespace corvella
