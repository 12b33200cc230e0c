#pragma once
// Pieces of the GTK backend shared by its files and reached by its tests; GTK types allowed here,
// so nothing outside app/platform/ and tests/window/ includes this header.

#include <gtk/gtk.h>

#include "app/platform/window.h"

#include <chrono>
#include <string>
#include <vector>

namespace brevona::platform::gtk {

// gtk_init_check, once it can succeed; false without a display. Keeps LC_NUMERIC at "C" so that
// numbers printed anywhere in the process keep a decimal point whatever the user's locale.
[[nodiscard]] bool initGtk();

// The open-file dialog's filters: "Videos" with the video patterns in any letter case, and
// everything under `label`. Floating references, as gtk_file_filter_new gives them.
[[nodiscard]] GtkFileFilter* newVideoFilter();
[[nodiscard]] GtkFileFilter* newAllFilesFilter(const std::string& label);

// The files of a drop's URI list: file addresses of this computer become files (the path as the
// system spells it, and its UTF-8 forms), everything else counts as not local.
[[nodiscard]] Drop dropFromUris(const std::vector<std::string>& uris);

// The key under which a view holds its window shell.
inline constexpr const char* kShellKey = "brevona-shell";

// The drop steps of the window shell whose web view is `view`, as the toolkit's drag signals run
// them: a drag of files over the view, and the URI list of a drop once it has been delivered.
void dragHover(GtkWidget* view, bool over);
void dropUris(GtkWidget* view, const std::vector<std::string>& uris);

// The address that pages are loaded under; the view answers bridge messages only while it shows it.
inline constexpr const char* kPageUri = "brevona://page/";

// Waits until the web view's helper processes, children of this process, have ended (true), or
// `limit` has passed (false). Until then they may still write into the view's data folder.
bool awaitWebHelpers(std::chrono::milliseconds limit);

// Kills the web view's helper processes and waits up to `limit` until they have ended (true).
// Runs no main loop: for when the display is gone.
bool endWebHelpers(std::chrono::milliseconds limit);

// Replaces the toolkit's fatal handler of a lost display connection with one that runs the host's
// clean-up (setDisplayLostHandler) before the process ends. Once GTK has started; repeats are
// harmless.
void watchDisplayLoss();

} // namespace brevona::platform::gtk
