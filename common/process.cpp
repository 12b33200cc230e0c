#include "common/process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brevona {
namespace {

std::string sysText(int err) { return std::system_category().message(err); }

std::unexpected<ProcessFailure> failure(ProcessFailure::What what, std::string message) {
  return std::unexpected(ProcessFailure{what, std::move(message)});
}

// An owned file descriptor.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

// Moves a descriptor above 0..2, so that the child's dup2 onto its standard streams can never
// overwrite one pipe end with another (possible when our own standard streams are closed).
bool liftAboveStdio(Fd& fd) {
  if (fd.get() > 2) return true;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

// A close-on-exec pipe; `nonblockingRead` makes only our reading end non-blocking, never the
// child's writing end.
bool makePipe(Fd& readEnd, Fd& writeEnd, bool nonblockingRead, int& err) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    err = errno;
    return false;
  }
  readEnd.reset(p[0]);
  writeEnd.reset(p[1]);
  if (!liftAboveStdio(readEnd) || !liftAboveStdio(writeEnd)) {
    err = errno;
    return false;
  }
  if (nonblockingRead) {
    const int flags = ::fcntl(readEnd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(readEnd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      err = errno;
      return false;
    }
  }
  return true;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// execvp's search, done before the fork so that the child only has to call execve.
std::string resolveProgram(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  const char* pathVar = ::getenv("PATH");
  const std::string_view dirs = pathVar ? pathVar : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string_view::npos) end = dirs.size();
    std::string dir(dirs.substr(start, end - start));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return program; // execve then fails with the system's own reason
}

// Our environment with `extra` on top; a later entry of `extra` wins over an earlier one.
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
  auto overridden = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; });
  };
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e)
    if (!overridden(*e)) out.emplace_back(*e);
  for (std::size_t i = 0; i < extra.size(); ++i) {
    const bool laterWins = std::any_of(extra.begin() + static_cast<std::ptrdiff_t>(i) + 1, extra.end(),
                                       [&](const auto& kv) { return kv.first == extra[i].first; });
    if (!laterWins) out.push_back(extra[i].first + "=" + extra[i].second);
  }
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void writeAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The forked child, up to execve. Only async-signal-safe calls: the parent may have other threads.
[[noreturn]] void execChild(const char* path, char* const* argv, char* const* envp, int stdinFd,
                            int outFd, int errFd, int execErrFd, int niceness, pid_t parent,
                            int maxFd) {
  // An engine child must not outlive the program: if the program is killed, nothing else would
  // stop an encode that may run for an hour. (The parent may already be gone before this call.)
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  if (stdinFd >= 0 && ::dup2(stdinFd, STDIN_FILENO) < 0) goto fail;
  if (::dup2(outFd, STDOUT_FILENO) < 0 || ::dup2(errFd, STDERR_FILENO) < 0) goto fail;
  {
    // Ignored signals and the mask survive exec (handlers do not); the child should start from
    // the defaults, whatever the caller ignores or blocks.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }
  // Descriptors opened elsewhere in the program without close-on-exec (a library's, the
  // caller's) must not reach the engine: everything above the standard streams closes at exec.
  // The exec-error pipe stays usable until then.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < maxFd; ++fd)
      if (fd != execErrFd) ::close(fd);
  }
  if (niceness != 0) {
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0) ::setpriority(PRIO_PROCESS, 0, current + niceness); // the kernel clamps it
  }
  ::execve(path, argv, envp);
fail:
  const int err = errno;
  writeAll(execErrFd, &err, sizeof err);
  ::_exit(127);
}

// Wakes the poll loop when a stop is requested; runs on whichever thread requests it.
struct WakeOnStop {
  int fd;
  void operator()() const noexcept {
    const std::uint64_t one = 1;
    writeAll(fd, &one, sizeof one);
  }
};

// Kills and reaps the child if we leave before it was reaped (a callback threw).
struct ChildGuard {
  pid_t pid = -1;
  bool reaped = false;
  ~ChildGuard() {
    if (pid <= 0 || reaped) return;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
};

ProcessExit exitFromStatus(int status) {
  ProcessExit e;
  if (WIFSIGNALED(status)) {
    e.signaled = true;
    e.code = WTERMSIG(status);
  } else {
    e.code = WEXITSTATUS(status);
  }
  return e;
}

// Where standard output goes: whole into a string, or line by line to a callback.
class StdoutSink {
public:
  StdoutSink(std::string* whole, const std::function<void(std::string_view)>* onLine)
      : whole_(whole), onLine_(onLine) {}

  void feed(std::string_view chunk) {
    if (whole_) {
      whole_->append(chunk);
      return;
    }
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      append(chunk.substr(0, nl));
      if (nl == std::string_view::npos) return;
      emit();
      chunk.remove_prefix(nl + 1);
    }
  }

  void finish() {
    if (!whole_ && (!line_.empty() || cut_)) emit();
  }

private:
  void append(std::string_view piece) {
    if (cut_) return;
    const std::size_t room = kMaxStdoutLine - line_.size();
    if (piece.size() > room) {
      line_.append(piece.substr(0, room));
      cut_ = true;
    } else {
      line_.append(piece);
    }
  }

  void emit() {
    std::string_view line = line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (onLine_ && *onLine_) (*onLine_)(line);
    line_.clear();
    cut_ = false;
  }

  std::string* whole_;
  const std::function<void(std::string_view)>* onLine_;
  std::string line_;
  bool cut_ = false;
};

// Reads what is there now. Returns false once the pipe has ended (or failed).
bool drain(Fd& fd, const std::function<void(std::string_view)>& take) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      take(std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    fd.reset();
    return false;
  }
}

int pollTimeoutMs(const Context& ctx) {
  if (!ctx.deadline) return -1;
  const auto left = *ctx.deadline - Context::Clock::now();
  if (left <= Context::Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

std::expected<ProcessExit, ProcessFailure>
runCore(const ProcessSpec& cmd, const Context& ctx, StdoutSink& out, std::string& stderrOut) {
  using What = ProcessFailure::What;
  if (ctx.stop.stop_requested()) return failure(What::Start, "cancelled before the start");
  if (ctx.done()) return failure(What::Start, "time limit reached before the start");

  int err = 0;
  Fd outRead, outWrite, errRead, errWrite, execErrRead, execErrWrite;
  if (!makePipe(outRead, outWrite, true, err) || !makePipe(errRead, errWrite, true, err))
    return failure(What::Pipe, "pipe: " + sysText(err));
  if (!makePipe(execErrRead, execErrWrite, false, err))
    return failure(What::Start, "pipe: " + sysText(err));
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid() || !liftAboveStdio(wake)) return failure(What::Start, "eventfd: " + sysText(errno));
  Fd devNull;
  if (cmd.stdinFromDevNull) {
    devNull.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull.valid() || !liftAboveStdio(devNull))
      return failure(What::Start, "/dev/null: " + sysText(errno));
  }

  // Everything the child needs is built before the fork.
  const std::string path = resolveProgram(cmd.program);
  std::vector<std::string> argStrings;
  argStrings.reserve(cmd.args.size() + 1);
  argStrings.push_back(cmd.program);
  argStrings.insert(argStrings.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv = pointers(argStrings);
  std::vector<std::string> envStrings = childEnvironment(cmd.env);
  std::vector<char*> envp = pointers(envStrings);

  // The descriptor limit, for a kernel without close_range.
  rlimit files {};
  const int maxFd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                        ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                        : 1 << 16;

  ChildGuard child;
  const pid_t parent = ::getpid();
  child.pid = ::fork();
  if (child.pid < 0) return failure(What::Start, "fork: " + sysText(errno));
  if (child.pid == 0)
    execChild(path.c_str(), argv.data(), envp.data(), devNull.get(), outWrite.get(), errWrite.get(),
              execErrWrite.get(), cmd.niceness, parent, maxFd);

  outWrite.reset();
  errWrite.reset();
  execErrWrite.reset();
  devNull.reset();

  // The exec pipe closes on a successful exec, or carries the errno of a failed one.
  int execErrno = 0;
  ssize_t got;
  do got = ::read(execErrRead.get(), &execErrno, sizeof execErrno);
  while (got < 0 && errno == EINTR);
  execErrRead.reset();
  if (got == static_cast<ssize_t>(sizeof execErrno)) {
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    child.reaped = true;
    return failure(What::Start, cmd.program + ": " + sysText(execErrno));
  }

  std::optional<std::stop_callback<WakeOnStop>> onStop;
  if (ctx.stop.stop_possible()) onStop.emplace(ctx.stop, WakeOnStop{wake.get()});
  // Readable once the child has exited, so that we neither poll for its end nor miss it.
  Fd exitFd(::pidfd_open(child.pid, 0));

  const std::function<void(std::string_view)> toOut = [&](std::string_view s) { out.feed(s); };
  const std::function<void(std::string_view)> toErr = [&](std::string_view s) { stderrOut.append(s); };

  ProcessExit result;
  int status = 0;
  bool statusKnown = false;
  auto reapNow = [&](int flags) {
    for (;;) {
      const pid_t r = ::waitpid(child.pid, &status, flags);
      if (r < 0 && errno == EINTR) continue;
      if (r == child.pid) statusKnown = true;
      if (r == child.pid || r < 0) child.reaped = true; // r < 0: reaped elsewhere, status lost
      return;
    }
  };

  while (outRead.valid() || errRead.valid() || !child.reaped) {
    if (ctx.done()) {
      if (!child.reaped) {
        ::kill(child.pid, SIGKILL);
        result.killedByUs = true;
        reapNow(0);
      }
      // Keep what was written before the end; a pipe still held open by a grandchild is left.
      if (outRead.valid()) drain(outRead, toOut);
      if (errRead.valid()) drain(errRead, toErr);
      break;
    }

    pollfd fds[4];
    nfds_t n = 0;
    const int outSlot = outRead.valid() ? static_cast<int>(n) : -1;
    if (outRead.valid()) fds[n++] = {outRead.get(), POLLIN, 0};
    const int errSlot = errRead.valid() ? static_cast<int>(n) : -1;
    if (errRead.valid()) fds[n++] = {errRead.get(), POLLIN, 0};
    fds[n++] = {wake.get(), POLLIN, 0};
    const int exitSlot = !child.reaped && exitFd.valid() ? static_cast<int>(n) : -1;
    if (exitSlot >= 0) fds[n++] = {exitFd.get(), POLLIN, 0};

    int timeout = pollTimeoutMs(ctx);
    const bool pollForExit = !child.reaped && !exitFd.valid() && !outRead.valid() && !errRead.valid();
    if (pollForExit) timeout = timeout < 0 ? 5 : std::min(timeout, 5); // no pidfd: look now and then

    const int ready = ::poll(fds, n, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int pollErr = errno;
      return failure(What::Pipe, "poll: " + sysText(pollErr)); // the guard kills and reaps
    }
    const auto fired = [&](int slot) { return slot >= 0 && fds[slot].revents != 0; };
    if (fired(outSlot)) drain(outRead, toOut);
    if (fired(errSlot)) drain(errRead, toErr);
    if (fired(exitSlot) || pollForExit) reapNow(WNOHANG);
  }
  out.finish();
  if (!child.reaped) reapNow(0);
  const bool killed = result.killedByUs;
  if (statusKnown) {
    result = exitFromStatus(status);
  } else {
    result.code = -1; // never report an unknown ending as success
  }
  result.killedByUs = killed;
  return result;
}

} // namespace

std::expected<ProcessExit, ProcessFailure>
runProcess(const ProcessSpec& cmd, const Context& ctx,
           const std::function<void(std::string_view)>& onStdoutLine, std::string& stderrOut) {
  StdoutSink out(nullptr, &onStdoutLine);
  return runCore(cmd, ctx, out, stderrOut);
}

std::expected<ProcessExit, ProcessFailure> runProcessCapture(const ProcessSpec& cmd,
                                                             const Context& ctx,
                                                             std::string& stdoutOut,
                                                             std::string& stderrOut) {
  StdoutSink out(&stdoutOut, nullptr);
  return runCore(cmd, ctx, out, stderrOut);
}

} // namespace brevona
