// The desktop portal's colour picker (org.freedesktop.portal.Screenshot, PickColor) over the
// session bus with GDBus. Every answer comes on the GTK main loop.
#pragma once

#include <functional>
#include <string>

namespace corvella {

// Whether a portal on the session bus offers PickColor (its Screenshot interface is version 2
// or later); asking may start a portal that the bus can activate.
void portal_offers_pick_color(std::function<void(bool)> done);

enum class PortalPick { Picked, Cancelled, Failed };

// One pick through the portal, for the window named `parent_window` ("x11:<id>" or empty).
// Picked carries "#rrggbb"; Failed carries the reason (the caller may try another way).
void portal_pick_color(const std::string& parent_window, std::function<void(PortalPick, std::string)> done);

}  // namespace corvella
