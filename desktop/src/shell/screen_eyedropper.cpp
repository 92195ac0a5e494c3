#include "shell/screen_eyedropper.h"

#include <gdk/gdkx.h>

#include <vector>

#include "shell/portal_color_picker.h"
#include "shell/screen_pixels.h"

namespace corvella {

namespace {

constexpr int kCells = 11;         // screen pixels across the magnified view
constexpr int kCellPx = 9;         // each drawn this large
constexpr int kLabelPx = 18;       // the strip under the cells naming the colour
constexpr int kFromPointer = 24;   // the view's distance from the pointer: it never covers what is picked
constexpr guint kRefreshMs = 50;   // the view follows what the screen shows
constexpr guint kSettleMs = 120;   // once the view is gone, the screen beneath repaints before the read
constexpr int kViewWidth = kCells * kCellPx + 2;
constexpr int kViewHeight = kViewWidth + kLabelPx;

int screen_scale() { return gdk_window_get_scale_factor(gdk_get_default_root_window()); }

}  // namespace

struct ScreenEyedropper::ScreenPick {
  ScreenEyedropper* owner = nullptr;
  Answer done;
  GtkWidget* view = nullptr;  // the magnified view: a small override-redirect window
  GdkSeat* seat = nullptr;
  bool grabbed = false;
  bool ending = false;
  int x = 0, y = 0;  // the pointer, in screen coordinates
  std::vector<Rgb> cells;
  guint refresh = 0;
  guint settle = 0;
  GdkWindow* bar_off = nullptr;  // the bar, off the screen while the pixel beneath it is read
  KeptShape bar_shape;

  ~ScreenPick() {
    put_bar_back();
    if (refresh) g_source_remove(refresh);
    if (settle) g_source_remove(settle);
    if (grabbed) gdk_seat_ungrab(seat);
    if (view) gtk_widget_destroy(view);
  }

  void sample() {
    int s = screen_scale();
    auto read = read_screen(gdk_display_get_default(), x * s - kCells / 2, y * s - kCells / 2, kCells, kCells,
                            Rgb{128, 128, 128});
    if (read) cells = std::move(*read);
    if (view) gtk_widget_queue_draw(view);
  }

  void place_view() {
    // Beside the pointer, on the side where the pointer's monitor has room.
    GdkRectangle area{0, 0, 1 << 15, 1 << 15};
    if (GdkMonitor* m = gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y)) {
      gdk_monitor_get_geometry(m, &area);
    }
    int vx = x + kFromPointer, vy = y + kFromPointer;
    if (vx + kViewWidth > area.x + area.width) vx = x - kFromPointer - kViewWidth;
    if (vy + kViewHeight > area.y + area.height) vy = y - kFromPointer - kViewHeight;
    gtk_window_move(GTK_WINDOW(view), vx, vy);
    if (GdkWindow* w = gtk_widget_get_window(view)) gdk_window_raise(w);
  }

  // The bar stays up while picking (its own colours can be picked), except where the user
  // clicked through a part it does not paint: without a compositor that part is drawn opaque
  // and hides what lies beneath, so the bar goes off the screen for the read.
  void take_bar_off_if_covering(int dx, int dy) {
    GdkWindow* bar = owner->parent_ ? gtk_widget_get_window(owner->parent_) : nullptr;
    if (!bar || gdk_screen_is_composited(gdk_window_get_screen(bar))) return;
    if (window_see_through_at(bar, dx, dy) != true) return;
    bar_shape = clear_window_shape(bar);
    bar_off = bar;
  }

  void put_bar_back() {
    if (bar_off) restore_window_shape(bar_off, bar_shape);
    bar_off = nullptr;
  }

  // Ends the pick: the grab and the view go first, then the page hears the answer.
  void end(Result<std::string> answer) {
    ending = true;
    ScreenEyedropper* who = owner;
    Answer answer_to = std::move(done);
    who->screen_pick_.reset();  // this pick is gone from here on
    answer_to(std::move(answer));
  }

  void moved_to(int nx, int ny) {
    x = nx;
    y = ny;
    place_view();
    sample();
  }

  static gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* self = static_cast<ScreenPick*>(data);
    int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_paint(cr);
    if (self->cells.size() == static_cast<std::size_t>(kCells * kCells)) {
      for (int row = 0; row < kCells; ++row) {
        for (int col = 0; col < kCells; ++col) {
          const Rgb& c = self->cells[static_cast<std::size_t>(row) * kCells + col];
          cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
          cairo_rectangle(cr, 1 + col * kCellPx, 1 + row * kCellPx, kCellPx, kCellPx);
          cairo_fill(cr);
        }
      }
      // The pixel a click takes, outlined in black and white so it shows on any colour.
      double at = 1 + (kCells / 2) * kCellPx;
      cairo_set_line_width(cr, 1);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_rectangle(cr, at - 0.5, at - 0.5, kCellPx + 1, kCellPx + 1);
      cairo_stroke(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_rectangle(cr, at + 0.5, at + 0.5, kCellPx - 1, kCellPx - 1);
      cairo_stroke(cr);
      const Rgb& centre = self->cells[static_cast<std::size_t>(kCells / 2) * kCells + kCells / 2];
      std::string hex = rgb_hex(centre);
      for (char& ch : hex) ch = static_cast<char>(g_ascii_toupper(ch));
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_select_font_face(cr, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, 12);
      cairo_text_extents_t extents;
      cairo_text_extents(cr, hex.c_str(), &extents);
      cairo_move_to(cr, (width - extents.width) / 2 - extents.x_bearing, height - (kLabelPx - extents.height) / 2);
      cairo_show_text(cr, hex.c_str());
    }
    return TRUE;
  }
};

ScreenEyedropper::ScreenEyedropper(GtkWidget* parent) : parent_(parent) {}

ScreenEyedropper::~ScreenEyedropper() = default;

void ScreenEyedropper::available(std::function<void(bool)> done) {
  bool on_x11 = GDK_IS_X11_DISPLAY(gdk_display_get_default());
  if (on_x11 || portal_offers_) {
    done(on_x11 || *portal_offers_);
    return;
  }
  portal_offers_pick_color([this, done = std::move(done)](bool offered) {
    portal_offers_ = offered;
    done(offered);
  });
}

void ScreenEyedropper::pick(Answer done) {
  if (busy_) {
    done(make_error(kEyedropperBusy));
    return;
  }
  busy_ = true;
  auto finish = [this, done = std::move(done)](Result<std::string> answer) {
    busy_ = false;
    done(std::move(answer));
  };
  auto on_screen = [this, finish](PortalPick, std::string) {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
      finish(make_error(kEyedropperMissing));
      return;
    }
    pick_on_screen(finish);
  };
  if (portal_offers_ && !*portal_offers_) {
    on_screen(PortalPick::Failed, "");
    return;
  }
  std::string parent;
  GdkWindow* window = parent_ ? gtk_widget_get_window(parent_) : nullptr;
  if (window && GDK_IS_X11_WINDOW(window)) parent = "x11:" + std::to_string(GDK_WINDOW_XID(window));
  // The portal first (it also works where the screen cannot be read, under Wayland); where
  // none answers, or its picker fails, the screen is read here.
  portal_offers_pick_color([this, parent, finish, on_screen](bool offered) {
    portal_offers_ = offered;
    if (!offered) {
      on_screen(PortalPick::Failed, "");
      return;
    }
    portal_pick_color(parent, [finish, on_screen](PortalPick outcome, std::string text) {
      if (outcome == PortalPick::Picked) {
        finish(text);
      } else if (outcome == PortalPick::Cancelled) {
        finish(make_error(kEyedropperCancelled));
      } else {
        on_screen(outcome, text);
      }
    });
  });
}

void ScreenEyedropper::pick_on_screen(Answer done) {
  auto pick = std::make_unique<ScreenPick>();
  ScreenPick* p = pick.get();
  p->owner = this;
  p->done = std::move(done);
  GdkDisplay* display = gdk_display_get_default();
  p->seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = p->seat ? gdk_seat_get_pointer(p->seat) : nullptr;
  if (!pointer) {
    p->done(make_error("The eyedropper found no pointer to pick with."));
    return;
  }
  gdk_device_get_position(pointer, nullptr, &p->x, &p->y);

  p->view = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_title(GTK_WINDOW(p->view), "Corvella eyedropper");
  gtk_window_set_default_size(GTK_WINDOW(p->view), kViewWidth, kViewHeight);
  gtk_widget_set_size_request(p->view, kViewWidth, kViewHeight);
  gtk_widget_set_app_paintable(p->view, TRUE);
  gtk_widget_add_events(p->view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
  g_signal_connect(p->view, "draw", G_CALLBACK(&ScreenPick::draw), p);
  screen_pick_ = std::move(pick);

  struct Handlers {
    static gboolean motion(GtkWidget*, GdkEventMotion* e, gpointer data) {
      auto* p = static_cast<ScreenPick*>(data);
      if (!p->ending) p->moved_to(static_cast<int>(e->x_root), static_cast<int>(e->y_root));
      return TRUE;
    }
  };
  g_signal_connect(p->view, "motion-notify-event", G_CALLBACK(&Handlers::motion), p);
  g_signal_connect(p->view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                     auto* p = static_cast<ScreenPick*>(data);
                     if (p->ending || e->type != GDK_BUTTON_PRESS) return TRUE;
                     if (e->button == GDK_BUTTON_SECONDARY) {
                       p->end(make_error(kEyedropperCancelled));
                       return TRUE;
                     }
                     if (e->button != GDK_BUTTON_PRIMARY) return TRUE;
                     // The clicked pixel is read once the view is gone and the screen has settled.
                     p->ending = true;
                     p->x = static_cast<int>(e->x_root);
                     p->y = static_cast<int>(e->y_root);
                     if (p->grabbed) gdk_seat_ungrab(p->seat);
                     p->grabbed = false;
                     gtk_widget_hide(p->view);
                     p->take_bar_off_if_covering(p->x * screen_scale(), p->y * screen_scale());
                     p->settle = g_timeout_add(kSettleMs, +[](gpointer data) -> gboolean {
                       auto* p = static_cast<ScreenPick*>(data);
                       p->settle = 0;
                       int s = screen_scale();
                       auto pixel = read_screen(gdk_display_get_default(), p->x * s, p->y * s, 1, 1);
                       p->put_bar_back();
                       if (pixel && pixel->size() == 1) {
                         p->end(rgb_hex((*pixel)[0]));
                       } else {
                         p->end(make_error(pixel ? std::string("The screen could not be read") : pixel.error()));
                       }
                       return G_SOURCE_REMOVE;
                     }, p);
                     return TRUE;
                   }),
                   p);
  g_signal_connect(p->view, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer data) -> gboolean {
                     auto* p = static_cast<ScreenPick*>(data);
                     if (!p->ending && e->keyval == GDK_KEY_Escape) p->end(make_error(kEyedropperCancelled));
                     return TRUE;
                   }),
                   p);
  // Another program taking the pointer away ends the pick as a cancel.
  g_signal_connect(p->view, "grab-broken-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* p = static_cast<ScreenPick*>(data);
                     if (p->ending) return FALSE;
                     p->grabbed = false;
                     p->end(make_error(kEyedropperCancelled));
                     return TRUE;
                   }),
                   p);
  gtk_widget_realize(p->view);
  p->place_view();
  p->sample();
  GdkCursor* cross = gdk_cursor_new_for_display(display, GDK_CROSSHAIR);
  GdkGrabStatus status = gdk_seat_grab(
      p->seat, gtk_widget_get_window(p->view), GDK_SEAT_CAPABILITY_ALL, FALSE, cross, nullptr,
      +[](GdkSeat*, GdkWindow*, gpointer data) { gtk_widget_show(static_cast<ScreenPick*>(data)->view); }, p);
  g_object_unref(cross);
  if (status != GDK_GRAB_SUCCESS) {
    p->end(make_error("The eyedropper could not take the pointer: another program holds it."));
    return;
  }
  p->grabbed = true;
  p->refresh = g_timeout_add(kRefreshMs, +[](gpointer data) -> gboolean {
    auto* p = static_cast<ScreenPick*>(data);
    if (!p->ending) p->sample();
    return G_SOURCE_CONTINUE;
  }, p);
}

}  // namespace corvella
