#pragma once
// The windowed half of start-up: opens the window with the assembled page, runs it until the
// user closes it, and shuts down (cancels a running job, waits for it to clean up, destroys the
// window). The caller owns the workspace and removes it afterwards; only when the display's
// connection is lost, which ends the process on the spot, is it removed here.

#include "engine/types.h"

#include <stop_token>
#include <string>

namespace brevona {

// `file` (may be empty) is chosen as soon as the page is there, as if picked in the dialog, and
// `notice` (may be empty) shown with it, or alone. A stop request on `stop` (from any thread)
// closes the window as its close button does. Returns false when the window or its web view could
// not be created (nothing was shown); the caller then reports that to the user.
[[nodiscard]] bool runWindow(const Tools& tools, const std::string& workspace,
                             const std::string& file = {}, std::stop_token stop = {},
                             const std::string& notice = {});

} // namespace brevona
