/*
 * Asks the system about standard error; a failed size query leaves the width at 0, unknown.
 */
#include "common/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace brevona {

StderrTerminal stderrTerminal() {
  StderrTerminal t;
  t.terminal = ::isatty(STDERR_FILENO) == 1;
  if (t.terminal) {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0) t.columns = ws.ws_col;
  }
  return t;
}

} // namespace brevona
