// The web view's helper processes (its web and network processes) are children of this process
// that write into the view's data folder until they end, which they do a moment after the view
// goes. Whoever removes that folder waits for them first, or they make it again.
#include "app/platform/linux/gtk_support.h"

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace brevona::platform::gtk {
namespace {

constexpr auto kPollPause = std::chrono::milliseconds(10);

// Whether /proc/<pid>/stat describes a running child of `parent` whose name starts with "WebKit".
bool isRunningWebHelper(const std::string& statText, pid_t parent) {
  // "pid (comm) state ppid …"; comm may hold spaces and parentheses, so the last ')' ends it.
  const auto open = statText.find('(');
  const auto close = statText.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  const std::string_view comm(statText.data() + open + 1, close - open - 1);
  if (!comm.starts_with("WebKit")) return false;
  char state = 0;
  long ppid = 0;
  if (std::sscanf(statText.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) return false;
  return ppid == parent && state != 'Z' && state != 'X';
}

std::string statOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  return text;
}

// The toolkit reaps its children on a thread of its own, so the number could pass to another
// process at any moment: the process is held by a descriptor, looked at again, and only then
// signalled.
void killHelper(pid_t pid, pid_t self) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;
  if (isRunningWebHelper(statOf(pid), self))
    (void)::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
  ::close(fd);
}

// Whether a helper runs; with `kill`, every running one gets SIGKILL.
bool anyWebHelperRunning(bool kill = false) {
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool running = false;
  while (const dirent* e = ::readdir(proc)) {
    const std::string_view name(e->d_name);
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::ifstream in("/proc/" + std::string(name) + "/stat");
    std::string text;
    if (!std::getline(in, text)) continue;
    if (isRunningWebHelper(text, self)) {
      running = true;
      if (!kill) break;
      killHelper(static_cast<pid_t>(std::stol(std::string(name))), self);
    }
  }
  ::closedir(proc);
  return running;
}

} // namespace

bool endWebHelpers(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  if (!anyWebHelperRunning(true)) return true;
  while (anyWebHelperRunning()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kPollPause);
  }
  return true;
}

bool awaitWebHelpers(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (anyWebHelperRunning()) {
    // The view's last steps of tearing down run on the main context.
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kPollPause);
  }
  return true;
}

} // namespace brevona::platform::gtk
