#include "app/program/desktop.h"

// The Windows desktop half until the window has its platform layer: no window, and the message
// box of the system for start-up's messages.

#include "common/win32_support.h"

namespace brevona {

bool openWindow(const Tools&, const std::string&, const WindowArgs&, std::stop_token) {
  return false;
}

void showErrorMessage(const std::string& text) {
  ::MessageBoxW(nullptr, win32::widen(text).c_str(), L"Brevona", MB_ICONERROR | MB_OK);
}

} // namespace brevona
