// The four native operations on the bar window that the page's window commands call:
// place, region, cover behind a still picture, uncover. Each answers nothing or a short
// lower-case phrase. Cover and uncover may wait for the compositor, so they answer through
// a callback (on the thread that called them).
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "base/result.h"
#include "storage/records.h"

namespace corvella {

using WindowAnswer = std::function<void(Status)>;

class WindowOperations {
 public:
  virtual ~WindowOperations() = default;

  virtual void cover(const RegionRect& rect, WindowAnswer done) = 0;
  virtual void uncover(WindowAnswer done) = 0;
  virtual Status place(double x, double y, double width, double height) = 0;
  // No rectangle clears the region, shows the window again and takes down any picture.
  virtual Status set_region(const std::optional<RegionRect>& rect) = 0;
  // The parts the page paints (window pixels): clicks elsewhere go to the windows below,
  // and where no compositor blends the window's see-through pixels nothing else is drawn.
  // None means the whole window. `drawn`, when given, is the part of them the window shows
  // where nothing blends it (what the page paints opaque); none: all of the painted parts.
  // A window that passes clicks through its see-through pixels by itself needs nothing more.
  virtual Status set_painted(const std::optional<std::vector<RegionRect>>& rects,
                             const std::optional<std::vector<RegionRect>>& drawn = std::nullopt) {
    (void)rects;
    (void)drawn;
    return Status::success();
  }
};

// The phrase every operation answers when the shell has no native window yet.
inline std::string no_window_handle_text(const std::string& why) { return "the window has no handle yet: " + why; }

}  // namespace corvella
