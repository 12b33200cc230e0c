#pragma once
// Child processes: an argument vector, never a shell. Standard output is handed over line by line
// (or captured whole) while the child runs; standard error is captured whole. Both pipes are
// drained without limit, so the child can never block on a full pipe. When the context ends, the
// child is killed at once (SIGKILL) and not waited for beyond reaping it. Safe to call from several
// threads at once; every descriptor made here is close-on-exec, so no child inherits another's,
// and a child starts with nothing above its standard streams but what its ProcessSpec hands it, no
// ignored or blocked signals.

#include "common/context.h"

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevona {

struct ProcessSpec {
  std::string program;           // path of the program; a name without "/" is looked up in PATH
  std::vector<std::string> args; // arguments, without the program name; each passed as one
  int niceness = 0;              // added to the child's niceness before it execs
  bool stdinFromDevNull = false; // otherwise the child inherits the parent's standard input
  std::vector<std::pair<std::string, std::string>> env; // set in the child, on top of ours
  // When >= 0, the program is started through this descriptor of it (opened with O_PATH when it
  // was checked), never looked up again by `program`, which is then only its name for argv[0]
  // and the messages: no one can swap what runs between the check and the start.
  int programFd = -1;
  // Descriptors (above 2) the child keeps under the same numbers, such as a file it is to read as
  // /proc/self/fd/N; every other one closes at exec.
  std::vector<int> inheritFds;
};

// Applied to every engine child's description before it starts (start-up sets `hideChild`).
using PrepareHook = std::function<void(ProcessSpec&)>;

// The number of the signal no program can catch (SIGKILL); only Linux children end by signals.
inline constexpr int kKillSignal = 9;

struct ProcessExit {
  bool signaled = false;   // the child ended by a signal; `code` is then the signal number
  int code = 0;            // exit status, or the signal number
  bool killedByUs = false; // we killed it because the context ended
  [[nodiscard]] bool ok() const { return !signaled && code == 0; }
};

struct ProcessFailure {
  enum class What { Pipe, Start } what = What::Start;
  std::string message; // the system's text, e.g. "/x/ffmpeg: No such file or directory"
};

// The longest standard-output line handed over whole; a longer line is cut to this many bytes
// (the rest of it, up to its line break, is read and dropped).
inline constexpr std::size_t kMaxStdoutLine = 1 << 20;

// Runs `cmd` to its end: returns once the child has exited and both pipes have been read to
// their end. `onStdoutLine` (may be empty) gets every line of standard output without its line
// break ("\n" or "\r\n"), a last line without a break included, on the calling thread;
// `stderrOut` receives all of standard error, appended exactly as written. A context that has
// already ended before the start gives a Start failure and starts nothing. When the context ends
// during the run, the child is killed, reaped, whatever it had written is still read, and the exit
// has `killedByUs` set.
[[nodiscard]] std::expected<ProcessExit, ProcessFailure>
runProcess(const ProcessSpec& cmd, const Context& ctx,
           const std::function<void(std::string_view)>& onStdoutLine, std::string& stderrOut);

// As runProcess, but standard output is appended whole to `stdoutOut` (no line splitting, no
// length limit): for programs whose output is one document, like a JSON report.
[[nodiscard]] std::expected<ProcessExit, ProcessFailure> runProcessCapture(const ProcessSpec& cmd,
                                                                           const Context& ctx,
                                                                           std::string& stdoutOut,
                                                                           std::string& stderrOut);

// A program file held open from its check on, for ProcessSpec::programFd: whatever happens to its
// path later, the file that was checked is the one that runs. Closed when the last holder goes.
class HeldProgram {
public:
  explicit HeldProgram(int fd) : fd_(fd) {}
  HeldProgram(const HeldProgram&) = delete;
  HeldProgram& operator=(const HeldProgram&) = delete;
  ~HeldProgram();
  [[nodiscard]] int fd() const { return fd_; }

private:
  int fd_;
};

// Opens the program `name` in the folder descriptor `folder` without following a link, for
// starting it later; it must be a regular file of the current user. `shown` names it in errors.
[[nodiscard]] std::expected<std::shared_ptr<const HeldProgram>, std::string>
holdProgram(int folder, const std::string& name, const std::string& shown);

// Opens /dev/null onto each of the standard descriptors 0, 1 and 2 that is closed (as under a
// service or cron), so that no descriptor the program opens later takes their place: a pipe at 1
// or 2 would receive whatever the program writes to its standard output or error. Call it first in
// main, before any other thread or descriptor exists.
void fillStandardStreams();

} // namespace brevona
