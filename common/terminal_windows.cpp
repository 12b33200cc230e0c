#include "common/terminal.h"

#include <windows.h>

namespace brevona {

StderrTerminal stderrTerminal() {
  StderrTerminal t;
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // A console's screen buffer answers; a file or a pipe does not.
  if (h && h != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(h, &info)) {
    t.terminal = true;
    t.columns = info.srWindow.Right - info.srWindow.Left + 1;
  }
  return t;
}

} // namespace brevona
