/*
 * Follows a drag over the view through GTK's signals and reports it to the page. The first motion
 * asks for the URI list, `on_data` stores the local files, and later motions, the leave and the
 * drop act on that stored list. A drag without local files is passed on to the view's own
 * handlers. A drop copies the list to `dropped_`, from which `read` hands out the first file once.
 */
#include "shell/file_drops.h"

namespace corvella {

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

// The local files among dropped URIs; other URIs (web links) are no files of the user's.
std::vector<DroppedFile> local_files(GtkSelectionData* data) {
  std::vector<DroppedFile> out;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    // A URI that names no local path gives null and is skipped; folders fall out in
    // `describe_dropped_file`.
    if (!path) continue;
    if (auto file = describe_dropped_file(path)) out.push_back(std::move(*file));
    g_free(path);
  }
  g_strfreev(uris);
  return out;
}

}  // namespace

FileDrops::FileDrops(GtkWidget* view, Emit emit) : view_(view), emit_(std::move(emit)) {
  // Connected before the view's own handlers run, so a file drag never reaches them.
  g_signal_connect(view_, "drag-motion", G_CALLBACK(&FileDrops::on_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(&FileDrops::on_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(&FileDrops::on_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&FileDrops::on_data), this);
}

// The handlers carry `this`, so they must be gone before the object is. The view is not referenced
// here and has to exist still.
FileDrops::~FileDrops() {
  g_signal_handlers_disconnect_by_data(view_, this);
  if (context_) g_object_unref(context_);
}

nlohmann::json FileDrops::files_json() const {
  nlohmann::json list = nlohmann::json::array();
  for (const DroppedFile& f : files_) list.push_back(dropped_file_json(f));
  return list;
}

// Returning TRUE claims the drag and stops the view's handlers; FALSE lets them have it.
gboolean FileDrops::on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* self = static_cast<FileDrops*>(data);
  // A different context means a new drag, so everything known of the last one is reset. The
  // reference held on the context keeps its address from being reused, which makes comparing
  // pointers sound.
  if (context != self->context_) {
    if (self->context_) g_object_unref(self->context_);
    self->context_ = nullptr;
    self->asked_ = self->known_ = false;
    self->files_.clear();
    if (!offers_uri_list(context)) return FALSE;  // the view's own
    self->context_ = GDK_DRAG_CONTEXT(g_object_ref(context));
  }
  // Remembered because the leave signal carries no position and `on_data` reports the last one
  // seen.
  self->x_ = x;
  self->y_ = y;
  if (!self->known_) {
    // Which files it carries decides whether the drag is ours: asked for once, and held
    // until the list comes.
    if (!self->asked_) {
      self->asked_ = true;
      gtk_drag_get_data(widget, context, uri_list_atom(), time);
    }
    // Action 0 offers no drop for now, while TRUE keeps the drag ours until the list arrives.
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  if (self->files_.empty()) return FALSE;  // links, not files: the view's own
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  self->emit_(kFileDragEvent, {{"phase", "over"}, {"x", x}, {"y", y}, {"files", self->files_json()}});
  return TRUE;
}

// GTK also sends a leave just before a drop, so the context and files are kept for `on_drop`. The
// page may thus see "leave" directly followed by the drop event.
void FileDrops::on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* self = static_cast<FileDrops*>(data);
  if (context != self->context_ || !self->known_ || self->files_.empty()) return;
  // This signal has no return value to claim it with, so its emission is stopped instead.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  self->emit_(kFileDragEvent, {{"phase", "leave"}, {"x", self->x_}, {"y", self->y_}, {"files", nlohmann::json::array()}});
}

gboolean FileDrops::on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* self = static_cast<FileDrops*>(data);
  if (context != self->context_ || !self->known_ || self->files_.empty()) return FALSE;
  // Replaces an earlier drop even if it was never read; its number stops matching with the
  // increment below.
  self->dropped_ = self->files_;
  ++self->drop_serial_;
  self->emit_(kFileDropEvent, {{"drop", self->drop_serial_}, {"x", x}, {"y", y}, {"files", self->files_json()}});
  // Success, but without deletion: the source keeps its files.
  gtk_drag_finish(context, TRUE, FALSE, time);
  g_object_unref(self->context_);
  self->context_ = nullptr;
  self->asked_ = self->known_ = false;
  self->files_.clear();
  return TRUE;
}

void FileDrops::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                        guint time, gpointer data) {
  auto* self = static_cast<FileDrops*>(data);
  // Data the view requested for itself, or for another drag, passes through untouched.
  if (context != self->context_ || self->known_) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  // Set even when no local file is found, so the next motion stops holding the drag and leaves it
  // to the view.
  self->known_ = true;
  self->files_ = local_files(selection);
  if (self->files_.empty()) return;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  self->emit_(kFileDragEvent,
              {{"phase", "over"}, {"x", self->x_}, {"y", self->y_}, {"files", self->files_json()}});
}

Result<nlohmann::json> FileDrops::read(const nlohmann::json& args) {
  if (!args.is_object() || !args.contains("drop") || !args["drop"].is_number_unsigned()) {
    return make_error("invalid args `drop` for command `drop|read`: expected a drop number");
  }
  // Numbers start at 1. After drops 1 and 2, asking for 1 is refused, and 2 succeeds once.
  if (args["drop"].get<unsigned>() != drop_serial_ || dropped_.empty()) {
    return make_error("That drop has been read already or was replaced by a later one");
  }
  // Copied out before clearing, and cleared before reading: a failed read uses up the drop too,
  // and its other files are discarded.
  DroppedFile first = dropped_.front();
  dropped_.clear();
  return read_dropped_file(first);
}

}  // namespace corvella
