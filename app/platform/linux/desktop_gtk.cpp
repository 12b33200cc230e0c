// Desktop services on GTK 3 and GIO: text scale, open-file dialog, file manager, default handler,
// error message.
#include "app/platform/window.h"

#include "app/platform/linux/gtk_support.h"
#include "app/platform/platform_text.h"
#include "common/fs.h"

#include <gio/gio.h>

#include <clocale>
#include <cstdio>

namespace brevona::platform {

namespace gtk {

// Each service here that needs GTK calls this first, so it runs many times in one process.
bool initGtk() {
  if (gtk_init_check(nullptr, nullptr) == FALSE) return false;
  // GTK's start-up derives the window class from the program name with a capital first letter;
  // the desktop entry's StartupWMClass is the id exactly.
  if (const char* id = g_get_prgname(); id != nullptr && *id != '\0') gdk_set_program_class(id);
  // GTK's start-up sets the whole locale from the environment, so this has to follow it; set
  // earlier, it would be undone.
  std::setlocale(LC_NUMERIC, "C");
  watchDisplayLoss();
  return true;
}

GtkFileFilter* newVideoFilter() {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Videos");
  // Patterns rather than a filter function: only patterns reach the desktop portal.
  for (const std::string& pattern : videoFilterPatterns())
    gtk_file_filter_add_pattern(filter, pattern.c_str());
  return filter;
}

GtkFileFilter* newAllFilesFilter(const std::string& label) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, label.c_str());
  gtk_file_filter_add_pattern(filter, "*");
  return filter;
}

} // namespace gtk

// Call before the first initGtk(), which reads this name to set the window class.
void setApplicationId(const std::string& id) {
  g_set_prgname(id.c_str());
}

std::optional<double> systemDpiScale() {
  if (!gtk::initGtk()) return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  GtkSettings* settings = gtk_settings_get_default();
  if (display == nullptr || settings == nullptr) return std::nullopt;
  // GTK gives this setting in 1024ths of a dot per inch, so 96 dpi reads as 98304; -1 stands for
  // the default.
  gint xftDpi = -1;
  g_object_get(settings, "gtk-xft-dpi", &xftDpi, nullptr);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Some displays, such as Wayland's, name no primary monitor; the first one serves then, and with
  // none at all the scale is 1.
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  return dpiScaleFrom(xftDpi, scale);
}

std::optional<FileChoice> chooseVideo(Window* owner, const std::string& title,
                                      const std::string& allFilesLabel) {
  if (!gtk::initGtk()) return std::nullopt;
  GtkWindow* parent = owner != nullptr ? GTK_WINDOW(owner->nativeHandle()) : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // The chooser takes over the floating references of both filters, so neither is released here.
  gtk_file_chooser_add_filter(chooser, gtk::newVideoFilter());
  gtk_file_chooser_add_filter(chooser, gtk::newAllFilesFilter(allFilesLabel));

  std::optional<FileChoice> choice;
  // Runs a nested main loop: other events, including calls from the page, are handled while the
  // dialog is open.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
      const std::string bytes(path);
      g_free(path);
      // File names on Linux need not be UTF-8, so the exact bytes are kept beside the two valid
      // UTF-8 forms.
      choice = FileChoice{bytes, toValidUtf8(bytes), toValidUtf8(lastPathComponent(bytes))};
    }
  }
  g_object_unref(dialog);
  return choice;
}

namespace {

// Carried through the asynchronous calls as their user data. Whichever callback ends the chain
// deletes it, exactly once.
struct ShowRequest {
  std::string fileUri;
  std::string folderUri;
  std::function<void()> failed;
};

// Last step of every failed path: tries the folder's default handler, and reports failure only if
// that does not start either. Frees the request, so callers must not touch it afterwards.
void openFolderInstead(ShowRequest* request) {
  const bool opened = !request->folderUri.empty() && openUri(request->folderUri);
  if (!opened && request->failed) request->failed();
  delete request;
}

void onShown(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<ShowRequest*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    openFolderInstead(request); // no file manager on the bus, or it refused
    return;
  }
  g_variant_unref(reply);
  delete request;
}

void onBus(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<ShowRequest*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    openFolderInstead(request);
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", request->fileUri.c_str());
  // The call consumes the floating argument tuple, and the tuple the builder. The request passes
  // on to onShown.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, onShown, request);
  // Drops only our reference; the pending call keeps the connection alive.
  g_object_unref(bus);
}

// The root folder has no parent, so a null file gives an empty address, which openFolderInstead()
// counts as not opened.
std::string uriOf(GFile* file) {
  if (file == nullptr) return {};
  gchar* uri = g_file_get_uri(file);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

} // namespace

void showInFileManager(const std::string& path, std::function<void()> failed) {
  if (path.empty()) return;
  GFile* file = g_file_new_for_path(path.c_str());
  GFile* folder = g_file_get_parent(file);
  auto* request = new ShowRequest{uriOf(file), uriOf(folder), std::move(failed)};
  if (folder != nullptr) g_object_unref(folder);
  g_object_unref(file);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onBus, request);
}

// True means that a handler was launched, not that it could show the address.
bool openUri(const std::string& uri) {
  if (uri.empty()) return false;
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) == FALSE) {
    g_clear_error(&error);
    return false;
  }
  return true;
}

void errorBox(const std::string& text) {
  if (!gtk::initGtk()) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Brevona");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // No main loop may follow this call, so the pending events are handled here to take the dialog
  // off the screen.
  while (gtk_events_pending() != FALSE)
    gtk_main_iteration();
}

} // namespace brevona::platform
