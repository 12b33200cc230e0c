/*
 * Hands both calls straight on to the GTK window code and its message box; the stop token is moved
 * along, not copied.
 */
#include "app/program/desktop.h"

#include "app/platform/window.h"
#include "app/window_main.h"

namespace brevona {

bool openWindow(const Tools& tools, const std::string& workspace, const WindowArgs& start,
                std::stop_token stop) {
  return runWindow(tools, workspace, start.file, std::move(stop), start.notice);
}

void showErrorMessage(const std::string& text) {
  platform::errorBox(text);
}

} // namespace brevona
