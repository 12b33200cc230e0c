#pragma once
// What the program takes from the desktop: the window and the message box. CMake picks one
// implementation: desktop_gui.cpp (the GTK platform layer) or desktop_headless.cpp (a build
// without it).

#include "engine/types.h"

#include <stop_token>
#include <string>

namespace brevona {

// Runs the window until it is closed, with `file` chosen when not empty; a stop request on `stop`
// closes it as its close button does. False when it could not be created.
[[nodiscard]] bool openWindow(const Tools& tools, const std::string& workspace,
                              const std::string& file, std::stop_token stop);

// Shows an error message and returns when it has been dismissed.
void showErrorMessage(const std::string& text);

} // namespace brevona
