// The update check: the manifest over HTTPS, the user's consent in a message box, the
// signed package's download, verification and installation, then a restart.
#pragma once

namespace corvella {

class WebShell;

// One complete check on a thread of its own; `manual` checks also report "up to date" and
// failed checks. Returns at once.
void start_update_check(WebShell& shell, bool manual);

// The automatic check, 60 seconds from now.
void schedule_startup_update_check(WebShell& shell);

}  // namespace corvella
