#pragma once
// The page functions: the nine "ss_" functions the page calls, bound to the controller with typed
// binding (app/typed_binding.h), and the facade script through which the page reaches them. What
// the host sends on its own is in app/host_scripts.h. No toolkit code: the window is reached
// through platform::Window.

#include "app/platform/window.h"

#include <string>

namespace brevona {

class App;

// The start-up script that defines window.brevona over the nine bound functions.
[[nodiscard]] std::string facadeScript();

// Binds the nine "ss_" functions to `app` in the order the page expects.
void bindPageFunctions(platform::Window& window, App& app);

// All the page needs to reach the host: the nine functions bound, then the facade over them as a
// start-up script.
void installBridge(platform::Window& window, App& app);

} // namespace brevona
