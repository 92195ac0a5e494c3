// The global toggle shortcut: the first free of Ctrl+Shift+Alt+B and Ctrl+Alt+B grabbed on
// the X root window (with the Lock and NumLock variants); each press that the press rule
// lets through toggles the bar.
#pragma once

#include <optional>
#include <string>

namespace corvella {

class WebShell;

// Registers the first free candidate and answers its text, or none (with the records).
std::optional<std::string> register_toggle_shortcut(WebShell& shell);

}  // namespace corvella
