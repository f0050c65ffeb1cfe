/*
 * Shows a modal save dialog and returns at once; the callback waits on the heap until the response
 * handler runs it, then frees it and drops the dialog's reference.
 */
#include "save_dialog.h"

namespace wrenpost::desktop {

namespace {

using Done = std::function<void(std::optional<std::filesystem::path>)>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  Done* done = static_cast<Done*>(data);
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Null means the choice has no local path; done then gets nothing, just as on a cancel.
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = file;
      g_free(file);
    }
  }
  (*done)(std::move(chosen));
  delete done;
  g_object_unref(dialog);
}

}  // namespace

void ask_save_path(GtkWindow* parent, const std::string& suggested_name,
                   std::function<void(std::optional<std::filesystem::path>)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Сохранить файл", parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Without this, GTK would return the path of an existing file without asking.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  // The name comes from a letter: only its last component is offered.
  const std::string name = std::filesystem::path(suggested_name).filename().string();
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace wrenpost::desktop
