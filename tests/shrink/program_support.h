#pragma once
// Helpers of the end-to-end tests: the built program started with its output in files or on a
// pseudo-terminal, the clips the tests make, and the engine processes a run leaves.

#include "common/fs.h"
#include "tests/test_mode/test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace brevona::testing {

// A file under /proc as far as it can be read: the process may end while it is read.
inline std::string readProc(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

struct CStrings {
  explicit CStrings(const std::vector<std::string>& v) {
    for (const auto& s : v)
      ptrs.push_back(const_cast<char*>(s.c_str()));
    ptrs.push_back(nullptr);
  }
  std::vector<char*> ptrs;
};

// Starts `argv` with standard input from /dev/null, standard output as `output` arranges it on the
// spawn's file actions, and standard error into the file `err`. Returns the process id, or -1.
template <class Output>
pid_t startWith(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& err, Output output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  output(actions);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  CStrings a(argv), e(env);
  pid_t pid = -1;
  if (::posix_spawn(&pid, a.ptrs[0], &actions, nullptr, a.ptrs.data(), e.ptrs.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Starts `argv` with standard output and standard error into the files `out` and `err`.
inline pid_t startToFiles(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& out, const std::string& err) {
  return startWith(argv, env, err, [&](posix_spawn_file_actions_t& actions) {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  });
}

// Starts `argv` with standard output a pipe whose reader has already gone, and standard error
// into the file `err`.
inline pid_t startWithGoneReader(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, const std::string& err) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  ::close(fds[0]);
  const pid_t pid = startWith(argv, env, err, [&](posix_spawn_file_actions_t& actions) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  });
  ::close(fds[1]);
  return pid;
}

// The exit status of `pid` once it has ended, or -1 when a signal ended it.
inline int waitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Finished {
  int status = -1;
  std::string output; // everything written to the terminal
};

// Runs `argv` on a new pseudo-terminal of `columns` columns (standard input, output and error
// all on it) and returns what it wrote and its exit status.
inline Finished runOnTerminal(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, int columns) {
  CStrings a(argv), e(env);
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(columns);
  ws.ws_row = 24;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    ::execve(a.ptrs[0], a.ptrs.data(), e.ptrs.data());
    ::_exit(127);
  }
  Finished f;
  if (pid < 0) return f;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      f.output.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break; // EIO once the program and its children have closed the terminal
  }
  ::close(master);
  f.status = waitExit(pid);
  return f;
}

// Whether a process started from a program under `dir` is alive; with `parent`, only its
// children, and with `program`, only those whose program path contains it.
inline bool engineProcessRuns(const std::string& dir, std::optional<pid_t> parent = {},
                              std::string_view program = {}) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (const dirent* d = ::readdir(proc)) {
    const std::string name = d->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = readProc("/proc/" + name + "/cmdline");
    if (!cmdline.starts_with(dir + "/")) continue;
    if (!program.empty() &&
        std::string_view(cmdline.c_str()).find(program) == std::string_view::npos)
      continue;
    if (parent) {
      const std::string stat = readProc("/proc/" + name + "/stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      int ppid = 0;
      char state = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != *parent ||
          state == 'Z')
        continue;
    }
    found = true;
    break;
  }
  ::closedir(proc);
  return found;
}

// Waits, checking every 50 ms for up to `limit`, until `ready` holds; false when it never did.
template <class F> bool waitFor(F ready, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

} // namespace brevona::testing
