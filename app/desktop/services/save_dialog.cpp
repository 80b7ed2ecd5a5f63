#include "services/save_dialog.hpp"

#include <gtk/gtk.h>

#include <future>

#include "frame/save_file.hpp"

namespace quembly_lib::save_dialog {

namespace {

// Whether the desktop portal has a file chooser to answer with. GTK hands the native
// chooser to the portal whenever the session asks it to (GTK_USE_PORTAL=1, as some
// desktops set, or a sandbox), and a portal that is not there, or has no file chooser
// behind it, answers with an error that GTK reads as a cancel: the person pressed and no
// dialog opened. Asked at each dialog, since a portal may start later in the session.
bool portal_has_file_chooser() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  // Starts the portal where the bus can; one that is not installed is refused at once.
  GVariant* version = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.portal.FileChooser", "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  g_object_unref(bus);
  if (!version) return false;
  g_variant_unref(version);
  return true;
}

const char* accept_label(GtkFileChooserAction action) {
  switch (action) {
    case GTK_FILE_CHOOSER_ACTION_SAVE: return "_Сохранить";
    case GTK_FILE_CHOOSER_ACTION_OPEN: return "_Открыть";
    default: return "_Выбрать";
  }
}

void offer(GtkFileChooser* files, const lib::SaveDialog& dialog, GtkFileChooserAction action) {
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_file_chooser_set_local_only(files, TRUE);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE && !dialog.suggested_name.empty()) {
    gtk_file_chooser_set_current_name(files, dialog.suggested_name.c_str());
  }
  for (const auto& filter : dialog.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(f, pattern.c_str());
    gtk_file_chooser_add_filter(files, f);  // takes the floating reference
  }
}

std::optional<std::string> chosen_path(GtkFileChooser* files) {
  std::optional<std::string> path;
  if (char* chosen = gtk_file_chooser_get_filename(files)) {
    path = chosen;
    g_free(chosen);
  }
  return path;
}

std::optional<std::string> run_dialog(windows::Windows& windows, const lib::SaveDialog& dialog,
                                      GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_SAVE) {
  GtkWindow* parent = nullptr;
  if (windows::AppWindow* main = windows.find_window("main"); main && gtk_widget_get_visible(GTK_WIDGET(main->window))) {
    parent = main->window;
  }
  if (!portal_has_file_chooser()) {
    // GTK's own chooser, which needs nothing of the desktop but the display.
    GtkWidget* own = gtk_file_chooser_dialog_new(dialog.title.c_str(), parent, action, "_Отмена", GTK_RESPONSE_CANCEL,
                                                 accept_label(action), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(own), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(own), TRUE);
    offer(GTK_FILE_CHOOSER(own), dialog, action);
    std::optional<std::string> path;
    if (gtk_dialog_run(GTK_DIALOG(own)) == GTK_RESPONSE_ACCEPT) path = chosen_path(GTK_FILE_CHOOSER(own));
    gtk_widget_destroy(own);
    return path;
  }
  // The accept and cancel labels are left to the portal, in the user's language.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(dialog.title.c_str(), parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  offer(GTK_FILE_CHOOSER(chooser), dialog, action);
  std::optional<std::string> path;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) path = chosen_path(GTK_FILE_CHOOSER(chooser));
  g_object_unref(chooser);
  return path;
}

}  // namespace

namespace {

std::optional<std::string> ask(windows::Windows& windows, const lib::SaveDialog& dialog, GtkFileChooserAction action) {
  // On the window thread the dialog runs in place; a command thread waits for it.
  if (g_main_context_is_owner(g_main_context_default())) return run_dialog(windows, dialog, action);
  std::promise<std::optional<std::string>> answer;
  auto chosen = answer.get_future();
  windows.post([&] { answer.set_value(run_dialog(windows, dialog, action)); });
  return chosen.get();
}

}  // namespace

std::optional<std::string> ask_save_path(windows::Windows& windows, const lib::SaveDialog& dialog) {
  return ask(windows, dialog, GTK_FILE_CHOOSER_ACTION_SAVE);
}

std::optional<std::string> ask_folder(windows::Windows& windows, std::string_view title) {
  return ask(windows, lib::SaveDialog{std::string(title), {}, {}}, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
}

std::optional<std::string> ask_open_path(windows::Windows& windows, const lib::SaveDialog& dialog) {
  return ask(windows, dialog, GTK_FILE_CHOOSER_ACTION_OPEN);
}

namespace {

class ShellSaveDialogs final : public lib::SaveDialogs {
 public:
  explicit ShellSaveDialogs(windows::Windows& windows) : windows_(windows) {}

  std::expected<std::optional<std::string>, std::string> save_to_chosen_file(
      const lib::SaveDialog& dialog, std::span<const std::byte> bytes) override {
    auto path = save_dialog::ask_save_path(windows_, dialog);
    if (!path) return std::optional<std::string>();
    if (auto written = commands::write_bytes_to_path(*path, bytes); !written) return std::unexpected(written.error());
    return path;
  }
  std::optional<std::string> ask_save_path(const lib::SaveDialog& dialog) override {
    return save_dialog::ask_save_path(windows_, dialog);
  }
  std::optional<std::string> ask_folder(std::string_view title) override {
    return save_dialog::ask_folder(windows_, title);
  }
  std::optional<std::string> ask_open_path(const lib::SaveDialog& dialog) override {
    return save_dialog::ask_open_path(windows_, dialog);
  }

 private:
  windows::Windows& windows_;
};

}  // namespace

std::unique_ptr<lib::SaveDialogs> make_save_dialogs(windows::Windows& windows) {
  return std::make_unique<ShellSaveDialogs>(windows);
}

}  // namespace quembly_lib::save_dialog
