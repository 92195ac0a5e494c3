// The bar window's native operations on Windows: one SetWindowPos, a window region, and
// the cover: a still picture of the screen in a layered, topmost, click-through window of
// our own while the bar window is cloaked by the desktop compositor.
#pragma once

#include <windows.h>

#include <functional>

#include "shell/window_operations.h"

namespace corvella {

// The shell's top-level handle of the bar window, or its description of why there is none.
using WindowHandleSource = std::function<Result<HWND>()>;

class Win32WindowOperations : public WindowOperations {
 public:
  explicit Win32WindowOperations(WindowHandleSource handle);

  // Cover and uncover wait for the compositor on the calling thread and answer at once.
  void cover(const RegionRect& rect, WindowAnswer done) override;
  void uncover(WindowAnswer done) override;
  Status place(double x, double y, double width, double height) override;
  Status set_region(const std::optional<RegionRect>& rect) override;

 private:
  Result<HWND> window_handle() const;
  Result<HWND> ensure_picture_window();
  void hide_picture() const;
  Status cover_now(const RegionRect& rect);
  Status uncover_now();

  WindowHandleSource handle_;
  HWND picture_ = nullptr;  // made on the first cover, never destroyed
};

}  // namespace corvella
