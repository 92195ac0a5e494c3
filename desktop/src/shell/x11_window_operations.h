// The bar window's native operations on X11 (through GDK and Xlib, on the GTK main
// thread): one move-and-resize, a Shape bounding region, and the cover: a still picture of
// the composited screen in an override-redirect window of our own while the bar window is
// cloaked (opacity 0 and no input, still mapped). The start-up veil and the cover's cloak
// are kept apart; the window is see-through while either holds.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/compositor_frames.h"
#include "shell/window_checks.h"
#include "shell/window_operations.h"

namespace corvella {

// The code a cloak answers when the X server refused the change.
inline constexpr std::uint32_t kServerRefusedCode = 0x80004005u;
// Longest wait, without a compositor, for the window to paint before a picture comes down.
inline constexpr unsigned kViewPaintLimitMs = 500;
// A cover with no uncover after this long is taken down by the shell itself.
inline constexpr unsigned kCoverLeftStandingMs = 1000;

// "the window could not be hidden (0x80263001)" and its "shown" twin.
std::string cloak_failure_text(bool cloaking, std::uint32_t code);

class X11WindowOperations : public WindowOperations {
 public:
  // `window` is the bar window's GtkWindow; made on the thread that runs the GTK main loop.
  explicit X11WindowOperations(GtkWidget* window);
  ~X11WindowOperations() override;
  X11WindowOperations(const X11WindowOperations&) = delete;
  X11WindowOperations& operator=(const X11WindowOperations&) = delete;

  void cover(const RegionRect& rect, WindowAnswer done) override;
  void uncover(WindowAnswer done) override;
  Status place(double x, double y, double width, double height) override;
  Status set_region(const std::optional<RegionRect>& rect) override;
  Status set_painted(const std::optional<std::vector<RegionRect>>& rects,
                     const std::optional<std::vector<RegionRect>>& drawn = std::nullopt) override;
  // Outline and input again, as the compositor's presence now asks.
  void refresh_shapes() { apply_see_through(); }

  // While the window manager drags the window it takes input everywhere; what it shows stays
  // cut to the painted parts.
  void set_input_everywhere(bool on);

  // The start-up veil: see-through, no input, no focus.
  void set_veiled(bool on);
  bool veiled() const { return veiled_; }
  bool cloaked() const { return cloaked_; }

  // The window manager moved or resized the window: a cover standing without a compositor
  // keeps the window cut to the picture's spot at the window's new place.
  void follow_configure();

  // Without a compositor, a resize the window is asked for (width, height in window pixels)
  // happens behind a picture of what it shows, taken down once the window has that size and
  // has painted the page again.
  void cover_for_resize(int width, int height);

  // Takes a standing cover down (uncloak, picture unmapped): the page that made it is gone,
  // or the window is being shown from outside the page.
  void undo_cover();

 private:
  Status set_cloaked(bool on);
  void apply_see_through();
  void apply_shapes();
  void keep_pixels_on_resize();
  Result<unsigned long> ensure_picture_window();
  void hide_picture();
  void after_frames(int frames, std::function<void()> next);
  void finish_cover(WindowAnswer done, Status answer);
  std::vector<PixelRect> cover_outline();
  void after_view_painted(std::function<void()> next);
  bool page_shown();
  void follow_drawn();
  bool painted_over(const std::vector<PixelRect>& rects);
  void after_page_shown(std::function<void()> next);
  void arm_cover_watchdog();
  void disarm_cover_watchdog();

  GtkWidget* window_;
  std::thread::id thread_;
  CompositorFrames frames_;
  unsigned long picture_ = 0;  // the picture window (an X window id), made on the first cover
  std::optional<PixelRect> region_;  // the page's region, while one is set
  std::optional<std::vector<PixelRect>> painted_;  // what the page paints; none: everything
  std::optional<std::vector<PixelRect>> drawn_;    // the part of it shown without a compositor; none: all
  std::optional<std::vector<PixelRect>> shown_;  // what the outline holds of it now
  bool outlined_ = false;  // a bounding shape is set
  bool veiled_ = false;
  bool cloaked_ = false;
  bool input_everywhere_ = false;
  // Without a compositor a cloak cuts the window to the picture's spot on the screen (root
  // coordinates), so nothing of the window shows beside the picture while it moves; and, while
  // a move asked for has not happened yet, also to that spot as seen from the new place.
  std::optional<PixelRect> cover_spot_;
  std::optional<std::pair<int, int>> moving_to_;
  std::optional<std::pair<int, int>> resize_to_;  // the size a resize behind a picture waits for
  bool cover_running_ = false;                    // a cover waits for compositor frames
  std::vector<std::function<void()>> after_cover_;  // uncovers asked for meanwhile
  unsigned watchdog_ = 0;
  unsigned long serial_ = 0;  // counts covers and uncovers, so stale waits do nothing
};

}  // namespace corvella
