#include "shell/x11_window_operations.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "shell/screens_box.h"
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
  keep_pixels_on_resize();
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
      std::vector<XRectangle> spot;
      if (cloaked_ && !veiled_) spot = x_rectangles(cover_outline());
      XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, spot.data(), static_cast<int>(spot.size()), ShapeSet, Unsorted);
      return;
    }
    if (!composited && painted_) {
      set_shape_rectangles(display, xid, ShapeBounding, x_rectangles(shown_ ? *shown_ : (drawn_ ? *drawn_ : *painted_)));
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

// Opacity 0 hides the window where a compositor draws the screen; without one, the window is
// cut to the picture's spot (apply_shapes), where the picture stands over it.
Status X11WindowOperations::set_cloaked(bool on) {
  bool before = cloaked_;
  cloaked_ = on;
  int error = with_error_trap(window_, [&] { apply_see_through(); });
  if (error != 0) {
    cloaked_ = before;
    return make_error(cloak_failure_text(on, kServerRefusedCode));
  }
  return Status::success();
}

// The picture's spot in the window's coordinates: at the window's place now and, while a move
// asked for is under way, also at the place it moves to (the part seen from both).
std::vector<PixelRect> X11WindowOperations::cover_outline() {
  if (!cover_spot_) return {};
  auto target = x_target(window_);
  if (!target) return {};
  int wx = 0, wy = 0;
  ::Window child;
  if (!XTranslateCoordinates(target->display, target->xid, DefaultRootWindow(target->display), 0, 0, &wx, &wy, &child)) return {};
  PixelRect r{cover_spot_->left - wx, cover_spot_->top - wy, cover_spot_->right - wx, cover_spot_->bottom - wy};
  if (moving_to_) {
    if (moving_to_->first == wx && moving_to_->second == wy) {
      moving_to_.reset();
    } else {
      const int dx = wx - moving_to_->first, dy = wy - moving_to_->second;
      r.left = std::max(r.left, r.left + dx), r.right = std::min(r.right, r.right + dx);
      r.top = std::max(r.top, r.top + dy), r.bottom = std::min(r.bottom, r.bottom + dy);
    }
  }
  if (r.right <= r.left || r.bottom <= r.top) return {};
  return {r};
}

// Without a compositor the server draws the window straight to the screen: a resize keeps
// what the window showed (no background is painted over it, and its pixels stay where they
// were on the screen when it grows at the top) until the page paints again.
void X11WindowOperations::keep_pixels_on_resize() {
  auto target = x_target(window_);
  if (!target) return;
  with_error_trap(window_, [&] {
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = 0L;  // None
    attributes.bit_gravity = NorthWestGravity;
    XChangeWindowAttributes(target->display, target->xid, CWBackPixmap | CWBitGravity, &attributes);
  });
}

namespace {

// A wait for the window's next painted frame, bounded in time.
struct PaintWait {
  GtkWidget* window;
  std::function<void()> next;
  GdkFrameClock* clock = nullptr;
  gulong handler = 0;
  guint timer = 0;
};

void finish_paint_wait(PaintWait* wait) {
  if (wait->handler) g_signal_handler_disconnect(wait->clock, wait->handler);
  if (wait->timer) g_source_remove(wait->timer);
  // What was painted reaches the server before the caller goes on.
  gdk_display_sync(gtk_widget_get_display(wait->window));
  auto next = std::move(wait->next);
  delete wait;
  next();
}

}  // namespace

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
  resize_to_.reset();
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

  unsigned long serial = ++serial_;
  if (!gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
    // The screen shows the picture as soon as the server has drawn it: the window is then cut
    // to the picture's spot at once, with no compositor frame to wait for.
    cover_spot_ = on_screen ? std::optional<PixelRect>(PixelRect{sx, sy, sx + width, sy + height}) : std::nullopt;
    moving_to_.reset();
    Status cloaked = set_cloaked(true);
    if (!cloaked) {
      cover_spot_.reset();
      hide_picture();
      return done(cloaked);
    }
    gdk_display_sync(gdk_display_of(window_));
    arm_cover_watchdog();
    return done(Status::success());
  }
  cover_running_ = true;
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
  resize_to_.reset();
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
  const unsigned long serial = ++serial_;
  disarm_cover_watchdog();
  const bool plain = cover_spot_.has_value() || (cloaked_ && !gdk_screen_is_composited(gtk_widget_get_screen(window_)));
  Status shown = set_cloaked(false);
  cover_spot_.reset();
  moving_to_.reset();
  auto finish = [this, done, shown] {
    hide_picture();
    // What the picture stood over is painted again from the page at once.
    gtk_widget_queue_draw(window_);
    done(shown);
  };
  if (!shown) return finish();
  if (!plain) return after_frames(2, finish);
  // Without a compositor the window draws straight to the screen: the picture stays until the
  // window has painted what the page shows now, under it.
  after_view_painted([this, finish, serial] {
    if (serial == serial_) after_page_shown(finish);
  });
}

// Whether the window's own pixels show the page where it paints: the web view has drawn the
// page at the window's new size and place.
bool X11WindowOperations::page_shown() {
  return painted_over(drawn_ ? *drawn_ : (painted_ ? *painted_ : std::vector<PixelRect>{}));
}

void X11WindowOperations::after_page_shown(std::function<void()> next) {
  struct Poll {
    X11WindowOperations* self;
    std::function<void()> next;
    gint64 until;
  };
  if (page_shown()) return next();
  auto* poll = new Poll{this, std::move(next), g_get_monotonic_time() + kViewPaintLimitMs * 1000};
  g_timeout_add_full(
      G_PRIORITY_HIGH, 16,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Poll*>(data);
        if (!p->self->page_shown() && g_get_monotonic_time() < p->until) return G_SOURCE_CONTINUE;
        auto next = std::move(p->next);
        delete p;
        next();
        return G_SOURCE_REMOVE;
      },
      poll, nullptr);
}

void X11WindowOperations::after_view_painted(std::function<void()> next) {
  auto* wait = new PaintWait{window_, std::move(next)};
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window_);
  wait->timer = g_timeout_add_full(
      G_PRIORITY_HIGH, kViewPaintLimitMs,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<PaintWait*>(data);
        w->timer = 0;
        finish_paint_wait(w);
        return G_SOURCE_REMOVE;
      },
      wait, nullptr);
  if (!clock) return;
  wait->clock = clock;
  wait->handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                     finish_paint_wait(static_cast<PaintWait*>(data));
                                   }),
                                   wait);
  gtk_widget_queue_draw(window_);
}

void X11WindowOperations::follow_configure() {
  if (cloaked_ && cover_spot_) apply_shapes();
  if (!resize_to_) return;
  auto target = x_target(window_);
  XWindowAttributes attributes;
  if (!target || !XGetWindowAttributes(target->display, target->xid, &attributes)) return;
  if (attributes.width != resize_to_->first || attributes.height != resize_to_->second) return;
  resize_to_.reset();
  uncover([](Status) {});
}

void X11WindowOperations::cover_for_resize(int width, int height) {
  if (gdk_screen_is_composited(gtk_widget_get_screen(window_)) || veiled_ || cloaked_ || !shown_ || shown_->empty()) return;
  PixelRect extent = shown_->front();
  for (const PixelRect& r : *shown_) {
    extent.left = std::min(extent.left, r.left), extent.top = std::min(extent.top, r.top);
    extent.right = std::max(extent.right, r.right), extent.bottom = std::max(extent.bottom, r.bottom);
  }
  bool covered = false;
  cover(RegionRect{static_cast<double>(extent.left), static_cast<double>(extent.top), static_cast<double>(extent.right - extent.left),
                   static_cast<double>(extent.bottom - extent.top)},
        [&covered](Status answer) { covered = answer.ok(); });
  if (covered) resize_to_ = std::make_pair(width, height);
}

void X11WindowOperations::undo_cover() {
  resize_to_.reset();
  ++serial_;
  disarm_cover_watchdog();
  if (cloaked_) (void)set_cloaked(false);
  cover_spot_.reset();
  moving_to_.reset();
  hide_picture();
}

Status X11WindowOperations::place(double x, double y, double width, double height) {
  auto target = x_target(window_);
  if (!target) return make_error(target.error());
  const PixelRect screens = screens_box(gdk_display_of(window_));
  auto position = check_window_position(x, y, screens);
  if (!position) return make_error(position.error());
  auto size = check_window_size(width, height, screens);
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
    if (cloaked_ && cover_spot_) {
      moving_to_ = std::make_pair(position->x, position->y);
      apply_shapes();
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
  cover_spot_.reset();
  moving_to_.reset();
  hide_picture();
  if (error != 0) return make_error("the window refused the region");
  return Status::success();
}

namespace {

cairo_region_t* region_of(const std::vector<PixelRect>& rects) {
  cairo_region_t* region = cairo_region_create();
  for (const PixelRect& r : rects) {
    cairo_rectangle_int_t c{r.left, r.top, r.right - r.left, r.bottom - r.top};
    cairo_region_union_rectangle(region, &c);
  }
  return region;
}

}  // namespace

// Without a compositor the window draws straight to the screen, and a part that joins its
// outline shows what the window's pixels held there: the window paints it again from the page
// at once.
void X11WindowOperations::follow_drawn() {
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(window_));
  std::vector<PixelRect> wanted = drawn_ ? *drawn_ : (painted_ ? *painted_ : std::vector<PixelRect>{});
  bool grows = false;
  if (painted_ && !composited && shown_) {
    cairo_region_t* added = region_of(wanted);
    cairo_region_t* before = region_of(*shown_);
    cairo_region_subtract(added, before);
    grows = !cairo_region_is_empty(added);
    cairo_region_destroy(before);
    cairo_region_destroy(added);
  }
  shown_ = painted_ ? std::optional<std::vector<PixelRect>>(std::move(wanted)) : std::nullopt;
  if (grows) gtk_widget_queue_draw(window_);
}

// Whether the window's own pixels are painted over the rectangles (hardly any of them left
// wholly see-through); a window whose pixels tell nothing of that counts as painted. The
// pixels are read from the window itself, also where something stands over it.
bool X11WindowOperations::painted_over(const std::vector<PixelRect>& rects) {
  auto target = x_target(window_);
  if (!target || rects.empty()) return true;
  bool painted = true;
  with_error_trap(window_, [&] {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(target->display, target->xid, &attributes) || attributes.depth != 32) return;
    long area = 0, clear = 0;
    for (const PixelRect& r : rects) {
      const int left = std::max(0, r.left), top = std::max(0, r.top);
      const int right = std::min(attributes.width, r.right), bottom = std::min(attributes.height, r.bottom);
      // A part beyond the window's edge waits for the window to grow and paint it.
      area += static_cast<long>(r.right - r.left) * (r.bottom - r.top);
      clear += static_cast<long>(r.right - r.left) * (r.bottom - r.top) - std::max(0, right - left) * std::max(0, bottom - top);
      if (right <= left || bottom <= top) continue;
      XImage* image = XGetImage(target->display, target->xid, left, top, static_cast<unsigned>(right - left),
                                static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
      if (!image) continue;
      for (int y = 0; y < bottom - top; ++y) {
        for (int x = 0; x < right - left; ++x) {
          if ((XGetPixel(image, x, y) >> 24) == 0) ++clear;
        }
      }
      XDestroyImage(image);
    }
    painted = clear * 100 <= area;
  });
  return painted;
}

namespace {

// The rectangles as whole window pixels, or the phrase of the first that is refused.
Result<std::optional<std::vector<PixelRect>>> pixel_rects(const std::optional<std::vector<RegionRect>>& rects) {
  std::optional<std::vector<PixelRect>> pixels;
  if (!rects) return pixels;
  pixels.emplace();
  for (const RegionRect& r : *rects) {
    auto p = check_region_rect(r.x, r.y, r.width, r.height);
    if (!p) return make_error(p.error());
    if (p->right > p->left && p->bottom > p->top) pixels->push_back(*p);
  }
  return pixels;
}

}  // namespace

Status X11WindowOperations::set_painted(const std::optional<std::vector<RegionRect>>& rects,
                                        const std::optional<std::vector<RegionRect>>& drawn) {
  auto target = x_target(window_);
  if (!target) return make_error(target.error());
  auto pixels = pixel_rects(rects);
  if (!pixels) return make_error(pixels.error());
  auto drawn_pixels = pixel_rects(rects ? drawn : std::nullopt);
  if (!drawn_pixels) return make_error(drawn_pixels.error());
  const bool cleared = painted_ && !*pixels;
  painted_ = std::move(*pixels);
  drawn_ = std::move(*drawn_pixels);
  follow_drawn();
  if (cleared && !veiled_) gtk_widget_input_shape_combine_region(window_, nullptr);
  int error = with_error_trap(window_, [&] { apply_shapes(); });
  if (error != 0) return make_error("the window refused the shape");
  return Status::success();
}

}  // namespace corvella
