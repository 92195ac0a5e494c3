// The screen eyedropper behind the page's `platformAdapter.eyedropper`: the desktop portal's
// colour picker where a portal offers one, else a pick of our own on X11 (a pointer and
// keyboard grab with a cross-hair cursor, a magnified view beside the pointer, the clicked
// pixel read from the screen as it shows). Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace corvella {

// The error text of a pick the user ended (Escape or a right-click); the page's script
// interface turns it into an AbortError, as the web platform's eyedropper rejects.
inline constexpr const char* kEyedropperCancelled = "The user canceled the selection.";
inline constexpr const char* kEyedropperBusy = "The eyedropper is already open.";
inline constexpr const char* kEyedropperMissing =
    "The eyedropper needs the desktop portal's color picker or an X11 screen, and neither is available here.";

class ScreenEyedropper {
 public:
  using Answer = std::function<void(Result<std::string>)>;

  // `parent` is the bar window, named to the portal as the picker's parent.
  explicit ScreenEyedropper(GtkWidget* parent);
  ~ScreenEyedropper();
  ScreenEyedropper(const ScreenEyedropper&) = delete;
  ScreenEyedropper& operator=(const ScreenEyedropper&) = delete;

  // Whether a pick can work here (the portal is asked once, then remembered).
  void available(std::function<void(bool)> done);

  // One pick: "#rrggbb" of the clicked pixel, kEyedropperCancelled, or why it cannot work.
  void pick(Answer done);

 private:
  struct ScreenPick;
  void pick_on_screen(Answer done);

  GtkWidget* parent_;
  std::optional<bool> portal_offers_;
  bool busy_ = false;
  std::unique_ptr<ScreenPick> screen_pick_;
};

}  // namespace corvella
