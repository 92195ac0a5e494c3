// Test driver: another X client for the real-program tests. A plain GTK window filled with one
// colour, at a given place and size; given files, it is also a drag source offering them as a
// `text/uri-list` (what a file manager offers), dragged with the first button.
//   test_window --color '#RRGGBB' --at X,Y --size WxH [--title T] [FILE...]
// Prints "ready" once the window is mapped, and "drag-end" when a drag it started has ended.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Options {
  GdkRGBA color{1, 1, 1, 1};
  int x = 0, y = 0, width = 120, height = 120;
  std::string title = "corvella test window";
  std::vector<std::string> uris;
};

gboolean draw(GtkWidget*, cairo_t* cr, gpointer data) {
  const GdkRGBA* c = &static_cast<Options*>(data)->color;
  cairo_set_source_rgb(cr, c->red, c->green, c->blue);
  cairo_paint(cr);
  return TRUE;
}

void data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* options = static_cast<Options*>(data);
  std::vector<gchar*> list;
  for (std::string& uri : options->uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(selection, list.data());
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  static Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--color") {
      gdk_rgba_parse(&options.color, next().c_str());
    } else if (arg == "--at") {
      std::sscanf(next().c_str(), "%d,%d", &options.x, &options.y);
    } else if (arg == "--size") {
      std::sscanf(next().c_str(), "%dx%d", &options.width, &options.height);
    } else if (arg == "--title") {
      options.title = next();
    } else {
      GFile* file = g_file_new_for_commandline_arg(arg.c_str());
      char* uri = g_file_get_uri(file);
      options.uris.emplace_back(uri);
      g_free(uri);
      g_object_unref(file);
    }
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_window_move(GTK_WINDOW(window), options.x, options.y);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(area, "draw", G_CALLBACK(draw), &options);
  if (!options.uris.empty()) {
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(area);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(data_get), &options);
    g_signal_connect(area, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                       std::printf("drag-end\n");
                       std::fflush(stdout);
                     }),
                     nullptr);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     std::printf("ready\n");
                     std::fflush(stdout);
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
