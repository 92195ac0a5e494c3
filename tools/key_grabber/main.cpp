// Test driver: another client holding key combinations on the root window.
// key_grabber ctrl+shift+alt+b [ctrl+alt+b ...] grabs each, prints "grabbed", then waits.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  for (int i = 1; i < argc; ++i) {
    std::string combo = argv[i];
    unsigned int modifiers = 0;
    if (combo.find("ctrl+") != std::string::npos) modifiers |= ControlMask;
    if (combo.find("shift+") != std::string::npos) modifiers |= ShiftMask;
    if (combo.find("alt+") != std::string::npos) modifiers |= Mod1Mask;
    KeySym key = XStringToKeysym(combo.substr(combo.rfind('+') + 1).c_str());
    XGrabKey(display, XKeysymToKeycode(display, key), modifiers, DefaultRootWindow(display), False, GrabModeAsync,
             GrabModeAsync);
  }
  XSync(display, False);
  std::printf("grabbed\n");
  std::fflush(stdout);
  for (;;) pause();
}
