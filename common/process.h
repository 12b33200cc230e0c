#pragma once
// Child processes: an argument vector, never a shell. Standard output is handed over line by line
// while the child runs; standard error is captured whole. Both pipes are drained without limit, so
// the child can never block on a full pipe. When the context ends, the child is killed at once
// (SIGKILL) and not waited for beyond reaping it.

#include "common/context.h"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevona {

struct ProcessSpec {
  std::string program;           // path of the program to execute
  std::vector<std::string> args; // arguments, without the program name; each passed as one
  int niceness = 0;              // added to the child's niceness before it execs
  bool stdinFromDevNull = false; // otherwise the child inherits the parent's standard input
  std::vector<std::pair<std::string, std::string>> env; // set in the child, on top of ours
};

// Applied to every engine child's description before it starts (start-up sets `hideChild`).
using PrepareHook = std::function<void(ProcessSpec&)>;

struct ProcessExit {
  bool signaled = false;   // the child ended by a signal; `code` is then the signal number
  int code = 0;            // exit status, or the signal number
  bool killedByUs = false; // we killed it because the context ended
  [[nodiscard]] bool ok() const { return !signaled && code == 0; }
};

struct ProcessFailure {
  enum class What { Pipe, Start } what = What::Start;
  std::string message; // the system's text, e.g. "No such file or directory"
};

// Runs `spec` to its end. `onStdoutLine` (may be empty) gets every line of standard output without
// its line break, on the calling thread; `stderrOut` receives all of standard error. A context that
// has already ended before the start gives a Start failure and starts nothing.
[[nodiscard]] std::expected<ProcessExit, ProcessFailure>
runProcess(const ProcessSpec& spec, const Context& ctx,
           const std::function<void(std::string_view)>& onStdoutLine, std::string& stderrOut);

} // namespace brevona
