#include "shell/x11_window_operations.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "shell/window_checks.h"
#include "shell/x11_window.h"

// Xlib last: its macros (Status, None, Bool) would otherwise rewrite our names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#undef Status
#undef None

namespace corvella {

namespace {

constexpr const char* kPictureName = "CorvellaStandIn";

struct XTarget {
  Display* display;
  ::Window xid;
};

// The bar window's top-level X window, or why there is none yet.
Result<XTarget> x_target(GtkWidget* window) {
  if (!window) return make_error(no_window_handle_text("the bar window has not been made"));
  GdkWindow* gw = gtk_widget_get_window(window);
  if (!gw || !gtk_widget_get_realized(window)) {
    return make_error(no_window_handle_text("the bar window has not been realised"));
  }
  if (!GDK_IS_X11_WINDOW(gw)) return make_error(no_window_handle_text("the bar window is not an X11 window"));
  GdkWindow* top = gdk_window_get_toplevel(gw);
  return XTarget{GDK_WINDOW_XDISPLAY(top), GDK_WINDOW_XID(top)};
}

GdkDisplay* gdk_display_of(GtkWidget* window) { return gtk_widget_get_display(window); }

// Runs X requests and answers the X error code they raised (0 for none); waits for the
// server's answer.
template <class Fn>
int with_error_trap(GtkWidget* window, Fn&& fn) {
  GdkDisplay* display = gdk_display_of(window);
  gdk_x11_display_error_trap_push(display);
  fn();
  return gdk_x11_display_error_trap_pop(display);
}

}  // namespace

std::string cloak_failure_text(bool cloaking, std::uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
  return std::string("the window could not be ") + (cloaking ? "hidden" : "shown") + " (0x" + hex + ")";
}

X11WindowOperations::X11WindowOperations(GtkWidget* window)
    : window_(window), thread_(std::this_thread::get_id()), frames_(window) {}

X11WindowOperations::~X11WindowOperations() { disarm_cover_watchdog(); }

// ---- veil and cloak ---------------------------------------------------------

namespace {

std::vector<XRectangle> x_rectangles(const std::vector<PixelRect>& rects) {
  std::vector<XRectangle> out;
  out.reserve(rects.size());
  for (const PixelRect& p : rects) {
    out.push_back(XRectangle{static_cast<short>(p.left), static_cast<short>(p.top),
                             static_cast<unsigned short>(p.right - p.left), static_cast<unsigned short>(p.bottom - p.top)});
  }
  return out;
}

// Sets one kind of a window's shape to the rectangles. XShapeCombineRectangles writes its
// request's length in 16 bits, never as a big request: a longer list would overflow into
// what the server reads as further requests. So each request holds no more than the server
// takes, and the rectangles past it are added to the shape in the requests that follow.
void set_shape_rectangles(Display* display, ::Window xid, int kind, std::vector<XRectangle> rects) {
  // In 4-byte units: the request's own 4, then 2 for each rectangle.
  const std::size_t per_request = (static_cast<std::size_t>(XMaxRequestSize(display)) - 4) / 2;
  std::size_t at = 0;
  int op = ShapeSet;
  do {
    const std::size_t n = std::min(per_request, rects.size() - at);
    XShapeCombineRectangles(display, xid, kind, 0, 0, rects.data() + at, static_cast<int>(n), op, Unsorted);
    at += n;
    op = ShapeUnion;
  } while (at < rects.size());
}

// The rectangles and a copy of them moved by (dx, dy).
std::vector<XRectangle> with_moved_copy(std::vector<XRectangle> rects, int dx, int dy) {
  const auto coordinate = [](int v) { return static_cast<short>(std::clamp(v, -32768, 32767)); };
  const std::size_t n = rects.size();
  rects.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    XRectangle r = rects[i];
    r.x = coordinate(r.x + dx);
    r.y = coordinate(r.y + dy);
    rects.push_back(r);
  }
  return rects;
}

}  // namespace

void X11WindowOperations::apply_see_through() {
  bool see_through = veiled_ || cloaked_;
  if (GdkWindow* gw = gtk_widget_get_window(window_)) set_window_opacity_property(gw, see_through ? 0.0 : 1.0);
  // A cloaked window still takes its clicks: they pass through the picture standing over it.
  if (veiled_) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(window_, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(window_, nullptr);
  }
  apply_shapes();
}

// Input: nothing while see-through, else the painted parts. Outline: the page's region while
// one is set; where no compositor runs (opacity and see-through pixels mean nothing there)
// also only the painted parts, and nothing at all while see-through, so the window stays
// mapped and WebKit keeps drawing its frames while nothing of it shows.
void X11WindowOperations::apply_shapes() {
  auto target = x_target(window_);
  if (!target) return;
  Display* display = target->display;
  const ::Window xid = target->xid;
  const bool see_through = veiled_ || cloaked_;
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(window_));
  with_error_trap(window_, [&] {
    // GTK holds the input shape while veiled; the painted parts narrow it otherwise.
    if (!veiled_ && input_everywhere_) {
      XShapeCombineMask(display, xid, ShapeInput, 0, 0, 0L, ShapeSet);
    } else if (!veiled_ && painted_) {
      set_shape_rectangles(display, xid, ShapeInput, x_rectangles(*painted_));
    }

    if (see_through && !composited) {
      XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
      return;
    }
    if (!composited && painted_) {
      set_shape_rectangles(display, xid, ShapeBounding, x_rectangles(*painted_));
      if (region_) {
        auto r = x_rectangles({*region_});
        XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, r.data(), 1, ShapeIntersect, Unsorted);
      }
    } else if (region_) {
      auto r = x_rectangles({*region_});
      XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, r.data(), 1, ShapeSet, Unsorted);
    } else if (outlined_) {
      XShapeCombineMask(display, xid, ShapeBounding, 0, 0, 0L, ShapeSet);
    }
  });
  // Whether the window now has an outline of its own (an unshaped window is left alone).
  outlined_ = (see_through && !composited) || (!composited && painted_) || region_.has_value();
}

void X11WindowOperations::set_input_everywhere(bool on) {
  if (input_everywhere_ == on) return;
  input_everywhere_ = on;
  apply_shapes();
}

void X11WindowOperations::set_veiled(bool on) {
  veiled_ = on;
  apply_see_through();
  gtk_window_set_accept_focus(GTK_WINDOW(window_), on ? FALSE : TRUE);
}

Status X11WindowOperations::set_cloaked(bool on) {
  // Opacity 0 hides a window only where a compositor draws the screen.
  if (on && !gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
    return make_error(cloak_failure_text(true, kNoCompositorCode));
  }
  bool before = cloaked_;
  cloaked_ = on;
  int error = with_error_trap(window_, [&] { apply_see_through(); });
  if (error != 0) {
    cloaked_ = before;
    return make_error(cloak_failure_text(on, kServerRefusedCode));
  }
  return Status::success();
}

// ---- the picture window -----------------------------------------------------

Result<unsigned long> X11WindowOperations::ensure_picture_window() {
  auto target = x_target(window_);
  if (!target) return make_error(target.error());
  Display* display = target->display;
  if (picture_ != 0) {
    XWindowAttributes attributes;
    bool alive = false;
    with_error_trap(window_, [&] { alive = XGetWindowAttributes(display, picture_, &attributes) != 0; });
    if (alive) return picture_;
  }
  ::Window made = 0;
  int error = with_error_trap(window_, [&] {
    int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = 0L;  // no background: the picture is set on each cover
    made = XCreateWindow(display, RootWindow(display, screen), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWBackPixmap, &attributes);
    if (made == 0) return;
    XStoreName(display, made, kPictureName);
    XClassHint hint{const_cast<char*>(kPictureName), const_cast<char*>(kPictureName)};
    XSetClassHint(display, made, &hint);
    // Clicks pass through the picture to whatever lies below.
    XShapeCombineRectangles(display, made, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  });
  if (error != 0 || made == 0) return make_error("the picture window could not be made");
  picture_ = made;
  return picture_;
}

void X11WindowOperations::hide_picture() {
  if (picture_ == 0) return;
  auto target = x_target(window_);
  Display* display = target ? target->display : GDK_DISPLAY_XDISPLAY(gdk_display_of(window_));
  with_error_trap(window_, [&] { XUnmapWindow(display, picture_); });
}

// ---- waiting for the compositor --------------------------------------------

void X11WindowOperations::after_frames(int frames, std::function<void()> next) { frames_.after(frames, std::move(next)); }

void X11WindowOperations::arm_cover_watchdog() {
  disarm_cover_watchdog();
  watchdog_ = g_timeout_add(
      kCoverLeftStandingMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<X11WindowOperations*>(data);
        self->watchdog_ = 0;
        self->undo_cover();
        return G_SOURCE_REMOVE;
      },
      this);
}

void X11WindowOperations::disarm_cover_watchdog() {
  if (watchdog_ != 0) g_source_remove(watchdog_);
  watchdog_ = 0;
}

// ---- the four operations ----------------------------------------------------

void X11WindowOperations::finish_cover(WindowAnswer done, Status answer) {
  cover_running_ = false;
  done(std::move(answer));
  auto waiting = std::move(after_cover_);
  after_cover_.clear();
  for (auto& fn : waiting) fn();
}

void X11WindowOperations::cover(const RegionRect& rect, WindowAnswer done) {
  auto target = x_target(window_);
  if (!target) return done(make_error(target.error()));
  if (std::this_thread::get_id() != thread_) return done(make_error("not on the window's own thread"));
  auto pixels = check_region_rect(rect.x, rect.y, rect.width, rect.height);
  if (!pixels) return done(make_error(pixels.error()));
  Display* display = target->display;
  int wx = 0, wy = 0;
  {
    ::Window child;
    bool found = false;
    int error = with_error_trap(window_, [&] {
      found = XTranslateCoordinates(display, target->xid, DefaultRootWindow(display), 0, 0, &wx, &wy, &child) != 0;
    });
    if (error != 0 || !found) return done(make_error("the window would not say where it is"));
  }
  // Only the part of the rectangle on the screen can be seen, and only it is copied: a
  // picture of the whole rectangle could ask the server for gigabytes.
  const int screen = DefaultScreen(display);
  const int sx = std::max(wx + pixels->left, 0), sy = std::max(wy + pixels->top, 0);
  const int width = std::min(wx + pixels->right, DisplayWidth(display, screen)) - sx;
  const int height = std::min(wy + pixels->bottom, DisplayHeight(display, screen)) - sy;
  const bool on_screen = width > 0 && height > 0;
  auto picture = ensure_picture_window();
  if (!picture) return done(make_error(picture.error()));
  // Without a compositor nothing can hide the window: fail before any picture shows.
  if (!gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
    return done(make_error(cloak_failure_text(true, kNoCompositorCode)));
  }

  // The picture: one copy of the covered rectangle of the composited screen. A rectangle
  // wholly off the screen needs none.
  int error = 0;
  if (on_screen) error = with_error_trap(window_, [&] {
    ::Window root = DefaultRootWindow(display);
    int depth = DefaultDepth(display, DefaultScreen(display));
    Pixmap pixmap = XCreatePixmap(display, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  static_cast<unsigned>(depth));
    XGCValues values{};
    values.subwindow_mode = IncludeInferiors;
    GC gc = XCreateGC(display, root, GCSubwindowMode, &values);
    XCopyArea(display, root, pixmap, gc, sx, sy, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0);
    XSetWindowBackgroundPixmap(display, *picture, pixmap);
    XMoveResizeWindow(display, *picture, sx, sy, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XClearWindow(display, *picture);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);  // the window keeps its own reference
  });
  if (error != 0) return done(make_error("the picture could not be made"));
  if (on_screen) error = with_error_trap(window_, [&] { XMapRaised(display, *picture); });
  if (error != 0) {
    hide_picture();
    return done(make_error("the picture could not be shown"));
  }

  cover_running_ = true;
  unsigned long serial = ++serial_;
  after_frames(2, [this, done, serial] {
    if (serial != serial_) return finish_cover(done, Status::success());  // uncovered meanwhile
    Status cloaked = set_cloaked(true);
    if (!cloaked) {
      hide_picture();
      return finish_cover(done, cloaked);
    }
    arm_cover_watchdog();
    after_frames(2, [this, done] { finish_cover(done, Status::success()); });
  });
}

void X11WindowOperations::uncover(WindowAnswer done) {
  if (cover_running_) {
    // A cover still waiting for the compositor finishes first.
    after_cover_.push_back([this, done] { uncover(done); });
    return;
  }
  auto target = x_target(window_);
  if (!target) {
    hide_picture();
    return done(make_error(target.error()));
  }
  ++serial_;
  disarm_cover_watchdog();
  Status shown = set_cloaked(false);
  auto finish = [this, done, shown] {
    hide_picture();
    done(shown);
  };
  if (shown) {
    after_frames(2, finish);
  } else {
    finish();
  }
}

void X11WindowOperations::undo_cover() {
  ++serial_;
  disarm_cover_watchdog();
  if (cloaked_) (void)set_cloaked(false);
  hide_picture();
}

Status X11WindowOperations::place(double x, double y, double width, double height) {
  auto target = x_target(window_);
  if (!target) return make_error(target.error());
  auto position = check_window_position(x, y);
  if (!position) return make_error(position.error());
  auto size = check_window_size(width, height);
  if (!size) return make_error(size.error());
  GtkWindow* gtk_window = GTK_WINDOW(window_);
  const int scale = gtk_widget_get_scale_factor(window_);
  // GTK keeps its own idea of the window's place and size: tell it, and ask the server
  // at once in one move-and-resize (no restacking, no focus).
  int error = with_error_trap(window_, [&] {
    // Under a picture the page keeps its parts where the picture shows them while the window
    // moves: until its new shape comes, the window takes clicks both where its painted parts
    // are and where the move takes them.
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (cloaked_ && !veiled_ && !input_everywhere_ && painted_ && gdk_window) {
      GdkRectangle before{};
      gdk_window_get_frame_extents(gdk_window, &before);
      const int dx = before.x * scale - position->x;
      const int dy = before.y * scale - position->y;
      if (dx != 0 || dy != 0) {
        set_shape_rectangles(target->display, target->xid, ShapeInput, with_moved_copy(x_rectangles(*painted_), dx, dy));
      }
    }
    gtk_window_move(gtk_window, position->x / scale, position->y / scale);
    gtk_window_resize(gtk_window, (size->width + scale - 1) / scale, (size->height + scale - 1) / scale);
    XMoveResizeWindow(target->display, target->xid, position->x, position->y, static_cast<unsigned>(size->width),
                      static_cast<unsigned>(size->height));
  });
  if (error != 0) return make_error("the window would not move");
  return Status::success();
}

Status X11WindowOperations::set_region(const std::optional<RegionRect>& rect) {
  auto target = x_target(window_);
  if (!target) return make_error(target.error());
  if (rect) {
    auto pixels = check_region_rect(rect->x, rect->y, rect->width, rect->height);
    if (!pixels) return make_error(pixels.error());
    region_ = *pixels;
    int error = with_error_trap(window_, [&] { apply_shapes(); });
    if (error != 0) return make_error("the window refused the region");
    return Status::success();
  }
  region_.reset();
  int error = with_error_trap(window_, [&] { apply_shapes(); });
  ++serial_;
  disarm_cover_watchdog();
  (void)set_cloaked(false);
  hide_picture();
  if (error != 0) return make_error("the window refused the region");
  return Status::success();
}

Status X11WindowOperations::set_painted(const std::optional<std::vector<RegionRect>>& rects) {
  auto target = x_target(window_);
  if (!target) return make_error(target.error());
  std::optional<std::vector<PixelRect>> pixels;
  if (rects) {
    pixels.emplace();
    for (const RegionRect& r : *rects) {
      auto p = check_region_rect(r.x, r.y, r.width, r.height);
      if (!p) return make_error(p.error());
      if (p->right > p->left && p->bottom > p->top) pixels->push_back(*p);
    }
  }
  const bool cleared = painted_ && !pixels;
  painted_ = std::move(pixels);
  if (cleared && !veiled_) gtk_widget_input_shape_combine_region(window_, nullptr);
  int error = with_error_trap(window_, [&] { apply_shapes(); });
  if (error != 0) return make_error("the window refused the shape");
  return Status::success();
}

}  // namespace corvella
