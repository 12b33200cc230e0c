#include "app/window_main.h"

namespace brevona {

// Placeholder until the window lands: behaves as if no web view could be made.
bool runWindow(const Tools&, const std::string&) { return false; }

} // namespace brevona
