// The open and save dialogs: the system's file chooser, started in a usable folder; a
// saved path is remembered as one the page may write.
#include <filesystem>

#include "shell/web_shell_impl.h"

namespace corvella {

using Json = nlohmann::json;

void WebShell::Impl::open_dialog(bool save, const Json& args, const PageReplyPtr& reply) {
  auto text = [&](const char* key) -> std::string {
    return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : "";
  };
  bool directory = !save && args.value("directory", false);
  bool multiple = !save && args.value("multiple", false);
  std::string title = text("title");
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  if (title.empty()) title = save ? "Save" : (directory ? "Choose a folder" : "Open");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window), action,
                                                             save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  bool started = false;
  auto start_in = [&](const std::filesystem::path& folder) {
    started = gtk_file_chooser_set_current_folder(chooser, folder.c_str()) || started;
  };
  std::string default_path = text("defaultPath");
  if (!default_path.empty()) {
    std::filesystem::path p(default_path);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      start_in(p);
    } else if (save) {
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
        start_in(p.parent_path());
      }
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (p.has_parent_path()) {
      start_in(p.parent_path());
    }
  }
  // Without a usable starting folder the chooser would open on "Recent", where a typed
  // folder is not taken: start in the home folder.
  if (!started) gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  if (save && args.is_object() && args.contains("filters") && args["filters"].is_array()) {
    for (const Json& f : args["filters"]) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
      if (f.contains("extensions") && f["extensions"].is_array()) {
        for (const Json& ext : f["extensions"]) {
          if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
        }
      }
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  struct DialogData {
    Impl* impl;
    PageReplyPtr reply;
    bool save;
    bool multiple;
  };
  auto* data = new DialogData{this, reply, save, multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer user) {
                     auto* dd = static_cast<DialogData*>(user);
                     Json answer(nullptr);
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       Json paths = Json::array();
                       for (GSList* l = files; l; l = l->next) {
                         paths.push_back(static_cast<char*>(l->data));
                         g_free(l->data);
                       }
                       g_slist_free(files);
                       if (dd->multiple) {
                         answer = paths;
                       } else if (!paths.empty()) {
                         answer = paths[0];
                       }
                       if (dd->save && answer.is_string()) dd->impl->picked.add(answer.get<std::string>());
                     }
                     dd->reply->send(answer);
                     delete dd;
                     g_object_unref(d);
                   }),
                   data);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace corvella
