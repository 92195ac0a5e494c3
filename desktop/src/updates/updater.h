// The update check: the manifest over HTTPS, the user's consent in a message box, the
// signed package's download, verification and installation, then a restart.
#pragma once

#include <functional>

namespace corvella {

class WebShell;

// One complete check on a thread of its own; `manual` checks also report "up to date" and
// failed checks. Returns at once. Called on the main loop; while a check runs (up to its
// last box), further calls do nothing.
void start_update_check(WebShell& shell, bool manual);

// Told on the main loop when a check starts (true) and when it has ended (false).
void set_update_check_listener(std::function<void(bool running)> listener);

// The automatic check, 60 seconds from now.
void schedule_startup_update_check(WebShell& shell);

}  // namespace corvella
