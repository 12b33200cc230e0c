#pragma once
// What the program takes from the desktop: the window and the message box. CMake picks one
// implementation: desktop_gui.cpp (the GTK platform layer) or desktop_headless.cpp (a build
// without it).

#include "app/window_args.h"
#include "engine/types.h"

#include <stop_token>
#include <string>

namespace brevona {

// Runs the window until it is closed, with `start.file` chosen when not empty and `start.notice`
// shown; a stop request on `stop` closes it as its close button does. False when it could not be
// created.
[[nodiscard]] bool openWindow(const Tools& tools, const std::string& workspace,
                              const WindowArgs& start, std::stop_token stop);

// Shows an error message and returns when it has been dismissed.
void showErrorMessage(const std::string& text);

} // namespace brevona
