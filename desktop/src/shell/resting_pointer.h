// A window shown under a pointer at rest must not act as if the pointer came to it: the
// crossing and motion events of that moment are kept from the web view until the pointer
// moves, so no hover state or hover label shows without the user's hand.
#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace corvella {

class RestingPointer {
 public:
  // Watches the crossing and motion events that reach `view`.
  explicit RestingPointer(GtkWidget* view);
  RestingPointer(const RestingPointer&) = delete;
  RestingPointer& operator=(const RestingPointer&) = delete;

  // The window has just been shown: where the pointer rests now counts as no movement.
  void window_shown();

 private:
  static gboolean on_pointer_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  bool swallow(double x_root, double y_root);

  GtkWidget* view_;
  struct Point {
    int x, y;
  };
  std::optional<Point> resting_;  // root coordinates, logical pixels
};

}  // namespace corvella
