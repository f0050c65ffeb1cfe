#pragma once
// The native save-file dialog, on the GTK thread, transient for the main window.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace wrenpost::desktop {

// Asks where to save `suggested_name` (its base name only); `done` gets the path, or nothing when
// the user cancels. Call on the GTK thread; returns at once.
void ask_save_path(GtkWindow* parent, const std::string& suggested_name,
                   std::function<void(std::optional<std::filesystem::path>)> done);

}  // namespace wrenpost::desktop
