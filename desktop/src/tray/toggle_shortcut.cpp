/*
 * Grabs a key combination on the X root window and turns its presses into toggles of the bar.
 * Registration tries the candidates in order and keeps the first whose grab succeeds, filling the
 * shared grab record before it installs the event filter that reads it. The filter hands matching
 * presses and releases to the press rule and calls toggle_bar when the rule agrees. The shell is
 * kept as a plain pointer, so it must outlive the filter.
 */
#include "tray/toggle_shortcut.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <vector>

#include "tray/bar_visibility.h"
#include "tray/toggle_press_rule.h"
#include "storage/diagnostics.h"

namespace corvella {

namespace {

struct Candidate {
  const char* text;
  unsigned int modifiers;
};

// The order is the preference: registration stops at the first combination it gets.
const Candidate kCandidates[] = {
    {"Ctrl+Shift+Alt+B", ControlMask | ShiftMask | Mod1Mask},
    {"Ctrl+Alt+B", ControlMask | Mod1Mask},
};

struct Grab {
  WebShell* shell = nullptr;
  KeyCode keycode = 0;
  unsigned int modifiers = 0;
  unsigned int ignored = 0;  // Lock and NumLock: presses count with either on
};

Grab& grab() {
  static Grab g;
  return g;
}

TogglePressRule& press_rule() {
  static TogglePressRule rule;
  return rule;
}

// X lets NumLock sit on any of eight modifier bits, so its bit is looked up: the key found in row
// 4 gives 1 << 4, or 16. Without a NumLock key the mask stays 0.
unsigned int num_lock_mask(Display* display) {
  unsigned int mask = 0;
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return 0;
  for (int m = 0; m < 8; ++m) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (num_lock && map->modifiermap[m * map->max_keypermod + k] == num_lock) mask = 1u << m;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// A grab matches the modifier state exactly, so with Caps Lock or NumLock on a plain grab would
// miss the keys. With a NumLock mask of 16 the list is 0, 2, 16 and 18.
std::vector<unsigned int> lock_variants(unsigned int num_lock) {
  std::vector<unsigned int> variants = {0, LockMask};
  if (num_lock) {
    variants.push_back(num_lock);
    variants.push_back(num_lock | LockMask);
  }
  return variants;
}

// Grabs every lock variant of the combination; an error text when any is refused.
std::optional<std::string> try_grab(GdkDisplay* gdk_display, KeyCode keycode, unsigned int modifiers,
                                    unsigned int num_lock) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  const Window root = DefaultRootWindow(display);
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned int variant : lock_variants(num_lock)) {
    XGrabKey(display, keycode, modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
  }
  // X errors arrive later than the requests that cause them; the sync brings them in while the
  // trap still holds, so the pop can report a refusal.
  XSync(display, False);
  const int error = gdk_x11_display_error_trap_pop(gdk_display);
  if (error == 0) return std::nullopt;
  // When one variant is refused the others are given back too, or a failed candidate would leave
  // stray grabs behind. The second trap swallows errors from this cleanup.
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned int variant : lock_variants(num_lock)) XUngrabKey(display, keycode, modifiers | variant, root);
  XSync(display, False);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  if (error == BadAccess) return std::string("the key combination is taken by another program");
  char text[256] = {};
  XGetErrorText(display, error, text, sizeof text);
  return std::string(text);
}

GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer) {
  const XEvent* event = static_cast<const XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  // In the modifier test below, Ctrl+Alt is 12; with Caps Lock on the state is 14, and clearing
  // the ignored bit 2 gives 12 again. The 0xFF drops mouse button and keyboard group bits.
  const Grab& g = grab();
  if (event->xkey.keycode != g.keycode) return GDK_FILTER_CONTINUE;
  // The modifiers may be let go before the key: a release counts by its key alone.
  if (event->type == KeyPress && (event->xkey.state & ~g.ignored & 0xFF) != g.modifiers) return GDK_FILTER_CONTINUE;
  if (event->type == KeyRelease) {
    press_rule().on_release();
  } else if (press_rule().on_press() && g.shell) {
    toggle_bar(*g.shell);
  }
  // Repeats that the press rule refuses are removed as well, so GDK does not handle them further.
  return GDK_FILTER_REMOVE;
}

}  // namespace

std::optional<std::string> register_toggle_shortcut(WebShell& shell) {
  GdkDisplay* gdk_display = gdk_display_get_default();
  std::string failure_base;
  if (gdk_display && GDK_IS_X11_DISPLAY(gdk_display)) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    const KeyCode keycode = XKeysymToKeycode(display, XK_b);
    const unsigned int num_lock = num_lock_mask(display);
    for (const Candidate& c : kCandidates) {
      auto refused = keycode ? try_grab(gdk_display, keycode, c.modifiers, num_lock)
                             : std::optional<std::string>("the keyboard has no B key");
      if (!refused) {
        Grab& g = grab();
        g.shell = &shell;
        g.keycode = keycode;
        g.modifiers = c.modifiers;
        g.ignored = LockMask | num_lock;
        // Held keys then repeat as presses only, without a release between them.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display, True, &supported);
        gdk_window_add_filter(nullptr, &on_x_event, nullptr);
        log_record(LogLevel::info, "app_lib", __LINE__, std::string("Global toggle shortcut registered: ") + c.text);
        return std::string(c.text);
      }
      log_record(LogLevel::warn, "app_lib", __LINE__,
                 std::string("Could not register global shortcut ") + c.text + " (" + *refused +
                     "), trying next candidate");
    }
  } else {
    for (const Candidate& c : kCandidates) {
      log_record(LogLevel::warn, "app_lib", __LINE__,
                 std::string("Could not register global shortcut ") + c.text +
                     " (no X11 display for global keys), trying next candidate");
    }
  }
  log_record(LogLevel::error, "app_lib", __LINE__,
             "No global shortcut could be registered (Ctrl+Shift+Alt+B, Ctrl+Alt+B all taken) \u2014 use the tray icon "
             "to toggle the bar");
  return std::nullopt;
}

}  // namespace corvella
