#pragma once
// Pieces of the GTK backend shared by its files and reached by its tests; GTK types allowed here,
// so nothing outside app/platform/ and tests/window/ includes this header.

#include <gtk/gtk.h>

#include <string>

namespace brevona::platform::gtk {

// gtk_init_check, once it can succeed; false without a display. Keeps LC_NUMERIC at "C" so that
// numbers printed anywhere in the process keep a decimal point whatever the user's locale.
[[nodiscard]] bool initGtk();

// The open-file dialog's filters: "Videos" with the video patterns in any letter case, and
// everything under `label`. Floating references, as gtk_file_filter_new gives them.
[[nodiscard]] GtkFileFilter* newVideoFilter();
[[nodiscard]] GtkFileFilter* newAllFilesFilter(const std::string& label);

// The address that pages are loaded under; the view answers bridge messages only while it shows it.
inline constexpr const char* kPageUri = "brevona://page/";

} // namespace brevona::platform::gtk
