// The open and save dialogs: the system's file chooser, started in a usable folder; a
// saved path is remembered as one the page may write.
#include "shell/dialog_request.h"
#include "shell/web_shell_impl.h"

namespace corvella {

using Json = nlohmann::json;

// Shows the chooser and returns at once; the reply is sent later from the response handler, or
// here if the arguments are refused. The page gets null on cancel, a string for a single choice,
// and an array when `multiple` was asked for, even if one file was chosen.
void WebShell::Impl::open_dialog(bool save, const Json& args, const PageReplyPtr& reply) {
  Result<DialogRequest> request = read_dialog_request(save, args, g_get_home_dir());
  if (!request) {
    reply->send(make_error(request.error()));
    return;
  }
  const bool multiple = request->multiple;
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : (request->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                           : GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request->title.c_str(), GTK_WINDOW(window), action,
                                                             save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // The folder was checked earlier, but the chooser may still refuse it; home is the fallback.
  if (!gtk_file_chooser_set_current_folder(chooser, request->start_folder.c_str())) {
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  }
  // GTK accepts a suggested name only in save mode, and `read_dialog_request` fills it only then.
  if (!request->suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, request->suggested_name.c_str());
  for (const DialogFilter& f : request->filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // An ending "png" becomes the pattern "*.png".
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
  struct DialogData {
    Impl* impl;
    PageReplyPtr reply;
    bool save;
    bool multiple;
  };
  // `request` is gone by the time the user answers, so what the handler needs is copied to the
  // heap. The shared `reply` stays alive with it, and the handler deletes the whole.
  auto* data = new DialogData{this, reply, save, multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer user) {
                     auto* dd = static_cast<DialogData*>(user);
                     Json answer(nullptr);
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The caller owns both the list and each name in it, so both are freed once
                       // copied into JSON.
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
                       // Only a path chosen for saving is added to `picked`; opening a file grants
                       // no writing.
                       if (dd->save && answer.is_string()) dd->impl->picked.add(answer.get<std::string>());
                     }
                     dd->reply->send(answer);
                     delete dd;
                     // Drops the reference from creation, which kept the dialog alive while shown.
                     // GTK holds its own during the signal, so this is allowed inside the handler.
                     g_object_unref(d);
                   }),
                   data);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace corvella
