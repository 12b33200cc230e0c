#pragma once
// Helpers of the test-mode tests: a private folder, child programs by argument vector.

#include "common/fs.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace brevona::testing {

// Runs `argv` with the environment `env` (all of ours when empty) and returns its exit status,
// or -1 when it could not start or ended by a signal. Output goes where ours goes.
inline int runCommand(const std::vector<std::string>& argv,
                      const std::vector<std::string>& env = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(),
                    env.empty() ? environ : envp.data()) != 0)
    return -1;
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
    if (d) path_ = *d;
    else ADD_FAILURE() << d.error().message;
  }
  ~ScratchDir() { (void)removeAll(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string& name) const { return joinPath(path_, name); }

private:
  std::string path_;
};

} // namespace brevona::testing
