// Windows' stop signals: the console's control events. Ctrl-C, Ctrl-Break and closing the console
// (or logging off, or shutting down) request the stop, as SIGINT, SIGTERM and SIGHUP do on Linux.
// The system runs the handler on a thread of its own. For the closing events the process ends as
// soon as the handler returns, so the handler waits there until the program's way out has cleaned
// up (the system allows a few seconds).

#include "app/stop_signals.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace brevona {
namespace {

std::atomic<std::stop_source*> gSource{nullptr};
std::atomic<int> gFirstSignal{0};
HANDLE gFinished = nullptr; // set when the program has cleaned up

// The signal a Linux build would have had for the event, for the exit status.
int signalFor(DWORD event) {
  switch (event) {
  case CTRL_C_EVENT:
    return SIGINT;
  case CTRL_BREAK_EVENT:
    return SIGBREAK;
  default:
    return SIGTERM;
  }
}

BOOL WINAPI onControl(DWORD event) {
  int none = 0;
  gFirstSignal.compare_exchange_strong(none, signalFor(event));
  if (auto* source = gSource.load()) source->request_stop();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // Below the system's limit of about five seconds for the close event.
    if (gFinished) ::WaitForSingleObject(gFinished, 4500);
  }
  return TRUE;
}

} // namespace

StopSignals::StopSignals() {
  gFinished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gSource.store(&source_);
  // A parent may have started us with Ctrl-C ignored (a new process group); Ctrl-C stops us.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(onControl, TRUE);
}

StopSignals::~StopSignals() {
  ::SetConsoleCtrlHandler(onControl, FALSE);
  gSource.store(nullptr);
  // A handler waiting for a closing console may return now; the process ends with it.
  if (gFinished) ::SetEvent(gFinished);
}

void StopSignals::alsoOnBrokenPipe() {
  // Windows has no such signal: a write to a reader that has gone fails, and the terminal
  // command's writes ignore that.
  brokenPipe_ = true;
}

int StopSignals::received() const {
  return gFirstSignal.load();
}

// No pipe and no thread of ours here: the system calls the handler on a thread of its own.
void StopSignals::watch() {
  (void)readFd_;
  (void)writeFd_;
}

} // namespace brevona
