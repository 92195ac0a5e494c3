// Files dragged onto the bar from other programs (a `text/uri-list` of local files, as file
// managers offer): taken from the web view's drag signals in GTK and told to the page as
// events, which its script interface turns into the page's own drag events. The page may
// then read the first file of the latest drop, once.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/dropped_file.h"

namespace corvella {

// The events the page's script interface listens to: the drag over the view ({phase "over"
// or "leave", x, y, files}) and the drop ({drop, x, y, files}); x and y in the view's pixels.
inline constexpr const char* kFileDragEvent = "corvella://file-drag";
inline constexpr const char* kFileDropEvent = "corvella://file-drop";

class FileDrops {
 public:
  using Emit = std::function<void(const std::string& event, const nlohmann::json& payload)>;

  // Watches `view`'s drags; a drag that carries no local file is left to the view.
  FileDrops(GtkWidget* view, Emit emit);
  ~FileDrops();
  FileDrops(const FileDrops&) = delete;
  FileDrops& operator=(const FileDrops&) = delete;

  // The page's read ({drop}): the first file of that drop, if it is the latest and unread.
  Result<nlohmann::json> read(const nlohmann::json& args);

 private:
  struct Drag;
  static gboolean on_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
  static void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer);
  static gboolean on_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
  static void on_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer);
  nlohmann::json files_json() const;

  GtkWidget* view_;
  Emit emit_;
  GdkDragContext* context_ = nullptr;  // the drag now over the view, when it offers a uri-list
  bool asked_ = false;                 // its list was asked for
  bool known_ = false;                 // ... and has come
  std::vector<DroppedFile> files_;     // its local files
  int x_ = 0, y_ = 0;
  unsigned drop_serial_ = 0;
  std::vector<DroppedFile> dropped_;  // the latest drop, until its first file is read
};

}  // namespace corvella
