#pragma once
// Helpers of the test-mode tests: a private folder, child programs by argument vector.

#include "common/fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace brevona::testing {

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Our environment without a display and with TMPDIR set to `tmp`.
inline std::vector<std::string> headlessEnv(const std::string& tmp) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    if (kv.starts_with("DISPLAY=") || kv.starts_with("WAYLAND_DISPLAY=") ||
        kv.starts_with("TMPDIR="))
      continue;
    env.emplace_back(kv);
  }
  env.push_back("TMPDIR=" + tmp);
  return env;
}

// Starts `argv` with the environment `env` (all of ours when empty) in a process group of its
// own, with its standard error into the file `errPath` when one is given; returns its process id
// or -1. Other output goes where ours goes. A bare name is looked up on PATH.
inline pid_t startCommand(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env = {},
                          const std::string& errPath = {}) {
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attr, 0);
  if (!errPath.empty())
    ::posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(),
                                env.empty() ? environ : envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// The command that makes `seconds` of a zooming fractal at 320x180 (with a tone when `tone`) into
// `path`: nearly lossless H.264, so detailed moving pictures several times any small target, which
// the encoder's rate control follows well. Run by name, so the system's ffmpeg makes it whatever
// engine the program embeds (the static one has no H.264 encoder).
inline std::vector<std::string> fractalClip(const std::string& path, int seconds, bool tone) {
  const std::string d = std::to_string(seconds);
  std::vector<std::string> a = {
      "ffmpeg", "-v",
      "error",  "-nostdin",
      "-f",     "lavfi",
      "-i",     "mandelbrot=size=320x180:rate=25,trim=duration=" + d + ",format=yuv420p"};
  if (tone)
    a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + d});
  a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "4"});
  if (tone) a.insert(a.end(), {"-c:a", "aac", "-b:a", "128k", "-shortest"});
  a.push_back(path);
  return a;
}

// Runs `argv` as startCommand does and returns its exit status, or -1 when it could not start or
// ended by a signal.
inline int runCommand(const std::vector<std::string>& argv,
                      const std::vector<std::string>& env = {}, const std::string& errPath = {}) {
  const pid_t pid = startCommand(argv, env, errPath);
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh private folder, removed with everything in it at the end of the test.
class ScratchDir {
public:
  ScratchDir() {
    auto d = makeUniqueDir(tempDir(), "test-mode-test-");
    if (d)
      path_ = *d;
    else
      ADD_FAILURE() << d.error().message;
  }
  ~ScratchDir() { (void)removeAll(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string& name) const {
    return joinPath(path_, name);
  }

private:
  std::string path_;
};

} // namespace brevona::testing
