#include "shell/resting_pointer.h"

#include <cmath>

namespace corvella {

RestingPointer::RestingPointer(GtkWidget* view) : view_(view) {
  // The generic event signal comes before the view's own handlers of each kind of event.
  g_signal_connect(view_, "event", G_CALLBACK(&RestingPointer::on_pointer_event), this);
}

void RestingPointer::window_shown() {
  resting_.reset();
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  resting_ = Point{x, y};
}

bool RestingPointer::swallow(double x_root, double y_root) {
  if (!resting_) return false;
  if (std::lround(x_root) == resting_->x && std::lround(y_root) == resting_->y) return true;
  resting_.reset();  // the pointer moved: from now on every event counts
  return false;
}

gboolean RestingPointer::on_pointer_event(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* me = static_cast<RestingPointer*>(self);
  // WebKit turns a crossing either way into a move to where the pointer is.
  if (event->type == GDK_ENTER_NOTIFY || event->type == GDK_LEAVE_NOTIFY) return me->swallow(event->crossing.x_root, event->crossing.y_root);
  if (event->type == GDK_MOTION_NOTIFY) return me->swallow(event->motion.x_root, event->motion.y_root);
  return FALSE;
}

}  // namespace corvella
