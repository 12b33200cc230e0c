// The message box of a build without the GTK platform layer: the text goes to standard error,
// as it does on a desktop without a display.

#include "app/platform/window.h"
#include "i18n/catalog.h"

#include <cstdio>
#include <string>

namespace brevona::platform {

void errorBox(const std::string& text) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(appName.size()), appName.data(), text.c_str());
}

} // namespace brevona::platform
