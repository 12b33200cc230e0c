#include "app/program/desktop.h"

#include <cstdio>

namespace brevona {

// Without the platform layer there is no window; start-up then says what is missing.
bool openWindow(const Tools&, const std::string&, const WindowArgs&, std::stop_token) {
  return false;
}

// As on a desktop without a display: the text goes to standard error.
void showErrorMessage(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace brevona
