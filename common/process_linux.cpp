#include "common/process_system.h"

#include "common/unique_fd.h"

#include <algorithm>
#include <cerrno>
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

namespace brevona::process_detail {
namespace {

using What = ProcessFailure::What;

std::string sysText(int err) {
  return std::system_category().message(err);
}

std::unexpected<ProcessFailure> failure(What what, std::string message) {
  return std::unexpected(ProcessFailure{what, std::move(message)});
}

// Moves a descriptor above 0..2, so that the child's dup2 onto its standard streams can never
// overwrite one pipe end with another (possible when our own standard streams are closed).
bool liftAboveStdio(UniqueFd& fd) {
  if (fd.get() > 2) return true;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

// A close-on-exec pipe; `nonblockingRead` makes only our reading end non-blocking, never the
// child's writing end.
bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd, bool nonblockingRead, int& err) {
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
  struct stat st{};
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

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The descriptor limit, for a kernel without close_range.
int descriptorLimit() {
  rlimit files{};
  return ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
             ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
             : 1 << 16;
}

// Everything execve needs, built before the fork: the child may only make async-signal-safe
// calls. Neither copied nor moved, since argv and envp point into the strings.
struct ExecImage {
  explicit ExecImage(const ProcessSpec& cmd)
      : path(cmd.programFd >= 0 ? cmd.program : resolveProgram(cmd.program)),
        envStrings(childEnvironment(environ, cmd.env)), maxFd(descriptorLimit()),
        programFd(cmd.programFd), inheritFds(cmd.inheritFds) {
    argStrings.reserve(cmd.args.size() + 1);
    argStrings.push_back(cmd.program);
    argStrings.insert(argStrings.end(), cmd.args.begin(), cmd.args.end());
    argv = pointers(argStrings);
    envp = pointers(envStrings);
  }
  ExecImage(const ExecImage&) = delete;
  ExecImage& operator=(const ExecImage&) = delete;

  std::string path;
  std::vector<std::string> argStrings, envStrings;
  std::vector<char*> argv, envp;
  int maxFd;
  int programFd;
  std::vector<int> inheritFds;
};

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
[[noreturn]] void execChild(const ExecImage& image, int stdinFd, int outFd, int errFd,
                            int execErrFd, int niceness, pid_t parent) {
  // An engine child must not outlive the program: if the program is killed, nothing else would
  // stop an encode that may run for an hour. (The parent may already be gone before this call.)
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  if (stdinFd >= 0 && ::dup2(stdinFd, STDIN_FILENO) < 0) goto fail;
  if (::dup2(outFd, STDOUT_FILENO) < 0 || ::dup2(errFd, STDERR_FILENO) < 0) goto fail;
  {
    // Ignored signals and the mask survive exec (handlers do not); the child should start from
    // the defaults, whatever the caller ignores or blocks.
    struct sigaction dfl{};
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
    for (int fd = 3; fd < image.maxFd; ++fd) {
      bool keep = fd == execErrFd || fd == image.programFd;
      for (const int kept : image.inheritFds)
        keep = keep || fd == kept;
      if (!keep) ::close(fd);
    }
  }
  for (const int kept : image.inheritFds)
    if (::fcntl(kept, F_SETFD, 0) != 0) goto fail;
  if (niceness != 0) {
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0) ::setpriority(PRIO_PROCESS, 0, current + niceness); // the kernel clamps it
  }
  if (image.programFd >= 0) {
    ::execveat(image.programFd, "", image.argv.data(), image.envp.data(), AT_EMPTY_PATH);
    // A script's interpreter opens it again as /dev/fd/N, which must then stay open.
    if (errno == ENOENT && ::fcntl(image.programFd, F_SETFD, 0) == 0)
      ::execveat(image.programFd, "", image.argv.data(), image.envp.data(), AT_EMPTY_PATH);
  } else {
    ::execve(image.path.c_str(), image.argv.data(), image.envp.data());
  }
fail:
  const int err = errno;
  writeAll(execErrFd, &err, sizeof err);
  ::_exit(127);
}

// A started child. Unless reaped before, it is killed and reaped when this goes (a callback
// threw, or the poll failed), so that no child is left behind.
class Child {
public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& o) noexcept
      : pid_(std::exchange(o.pid_, -1)), reaped_(o.reaped_), status_(o.status_) {}
  Child& operator=(Child&&) = delete;
  ~Child() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool reaped() const { return reaped_; }
  void kill() const { ::kill(pid_, SIGKILL); }

  // Waits for the child's end (`flags` 0) or only looks whether it has ended (WNOHANG). A child
  // reaped elsewhere counts as reaped, with its status lost.
  void reap(int flags) {
    int status = 0;
    for (;;) {
      const pid_t r = ::waitpid(pid_, &status, flags);
      if (r < 0 && errno == EINTR) continue;
      if (r == pid_) status_ = status;
      if (r == pid_ || r < 0) reaped_ = true;
      return;
    }
  }

  // How it ended; code -1 while the status is unknown, so that an unknown ending never reads as
  // success.
  [[nodiscard]] ProcessExit exit() const {
    ProcessExit e;
    if (!status_) {
      e.code = -1;
    } else if (WIFSIGNALED(*status_)) {
      e.signaled = true;
      e.code = WTERMSIG(*status_);
    } else {
      e.code = WEXITSTATUS(*status_);
    }
    return e;
  }

private:
  pid_t pid_;
  bool reaped_ = false;
  std::optional<int> status_;
};

// Both ends of the pipes a child starts with: its standard output and error, and the
// close-on-exec pipe that tells a failed exec.
struct ChildPipes {
  UniqueFd outRead, outWrite, errRead, errWrite, execErrRead, execErrWrite;
};

std::expected<ChildPipes, ProcessFailure> openPipes() {
  ChildPipes p;
  int err = 0;
  if (!makePipe(p.outRead, p.outWrite, true, err) || !makePipe(p.errRead, p.errWrite, true, err))
    return failure(What::Pipe, "pipe: " + sysText(err));
  if (!makePipe(p.execErrRead, p.execErrWrite, false, err))
    return failure(What::Start, "pipe: " + sysText(err));
  return p;
}

// The exec-error pipe closes on a successful exec, or carries the errno of a failed one.
std::optional<int> execFailure(UniqueFd& execErrRead) {
  int err = 0;
  ssize_t got;
  while ((got = ::read(execErrRead.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  execErrRead.reset();
  if (got == static_cast<ssize_t>(sizeof err)) return err;
  return std::nullopt;
}

// A running child and our ends of its standard output and error (non-blocking).
struct Spawned {
  Child child;
  UniqueFd out, err;
};

// Forks and execs `cmd` on `pipes`; returns once the exec has succeeded, or with the system's
// reason why the child could not start (that child then reaped).
std::expected<Spawned, ProcessFailure> spawn(const ProcessSpec& cmd, ChildPipes pipes) {
  UniqueFd devNull;
  if (cmd.stdinFromDevNull) {
    devNull.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull.valid() || !liftAboveStdio(devNull))
      return failure(What::Start, "/dev/null: " + sysText(errno));
  }
  const ExecImage image(cmd);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return failure(What::Start, "fork: " + sysText(errno));
  if (pid == 0)
    execChild(image, devNull.get(), pipes.outWrite.get(), pipes.errWrite.get(),
              pipes.execErrWrite.get(), cmd.niceness, parent);

  Spawned s{Child(pid), std::move(pipes.outRead), std::move(pipes.errRead)};
  pipes.outWrite.reset();
  pipes.errWrite.reset();
  pipes.execErrWrite.reset();
  devNull.reset();
  if (const std::optional<int> err = execFailure(pipes.execErrRead)) {
    s.child.reap(0);
    return failure(What::Start, cmd.program + ": " + sysText(*err));
  }
  return s;
}

// Reads what is there now. Returns false once the pipe has ended (or failed).
bool drain(UniqueFd& fd, const Chunk& take) {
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

// Wakes the poll loop when a stop is requested; runs on whichever thread requests it.
struct WakeOnStop {
  int fd;
  void operator()() const noexcept {
    const std::uint64_t one = 1;
    writeAll(fd, &one, sizeof one);
  }
};

// The context has ended: a child still running is killed and reaped, and what was written before
// is kept; a pipe still held open by a grandchild is left. True when we killed the child.
bool endNow(Spawned& s, const Chunk& toOut, const Chunk& toErr) {
  bool killed = false;
  if (!s.child.reaped()) {
    s.child.kill();
    killed = true;
    s.child.reap(0);
  }
  if (s.out.valid()) drain(s.out, toOut);
  if (s.err.valid()) drain(s.err, toErr);
  return killed;
}

// One wait for output, the child's end (`exitFd`, when the kernel has pidfds), a stop (`wake`)
// or the deadline, and the reading or reaping that follows. An interrupted wait does nothing.
std::expected<void, ProcessFailure> pollOnce(Spawned& s, const UniqueFd& wake,
                                             const UniqueFd& exitFd, const Context& ctx,
                                             const Chunk& toOut, const Chunk& toErr) {
  pollfd fds[4];
  nfds_t n = 0;
  auto watch = [&](bool on, int fd) {
    if (!on) return -1;
    fds[n] = {fd, POLLIN, 0};
    return static_cast<int>(n++);
  };
  const int outSlot = watch(s.out.valid(), s.out.get());
  const int errSlot = watch(s.err.valid(), s.err.get());
  watch(true, wake.get());
  const int exitSlot = watch(!s.child.reaped() && exitFd.valid(), exitFd.get());

  int timeout = pollTimeoutMs(ctx);
  const bool pollForExit = !s.child.reaped() && !exitFd.valid() && !s.out.valid() && !s.err.valid();
  if (pollForExit) timeout = timeout < 0 ? 5 : std::min(timeout, 5); // no pidfd: look now and then

  if (::poll(fds, n, timeout) < 0) {
    const int pollErr = errno;
    if (pollErr == EINTR) return {};
    return failure(What::Pipe, "poll: " + sysText(pollErr)); // the child's guard kills and reaps
  }
  const auto fired = [&](int slot) { return slot >= 0 && fds[slot].revents != 0; };
  if (fired(outSlot)) drain(s.out, toOut);
  if (fired(errSlot)) drain(s.err, toErr);
  if (fired(exitSlot) || pollForExit) s.child.reap(WNOHANG);
  return {};
}

// Reads both pipes to their end and reaps the child, or kills it once the context ends.
std::expected<ProcessExit, ProcessFailure> watchToEnd(Spawned& s, const UniqueFd& wake,
                                                      const Context& ctx, const Chunk& toOut,
                                                      const Chunk& toErr) {
  std::optional<std::stop_callback<WakeOnStop>> onStop;
  if (ctx.stop.stop_possible()) onStop.emplace(ctx.stop, WakeOnStop{wake.get()});
  // Readable once the child has exited, so that we neither poll for its end nor miss it.
  const UniqueFd exitFd(::pidfd_open(s.child.pid(), 0));

  bool killed = false;
  while (s.out.valid() || s.err.valid() || !s.child.reaped()) {
    if (ctx.done()) {
      killed = endNow(s, toOut, toErr);
      break;
    }
    if (auto polled = pollOnce(s, wake, exitFd, ctx, toOut, toErr); !polled)
      return std::unexpected(std::move(polled.error()));
  }
  if (!s.child.reaped()) s.child.reap(0);
  ProcessExit result = s.child.exit();
  result.killedByUs = killed;
  return result;
}

} // namespace

std::expected<ProcessExit, ProcessFailure> runChild(const ProcessSpec& cmd, const Context& ctx,
                                                    const Chunk& toOut, const Chunk& toErr) {
  // Made in this order: only a failure of the output pipes is a Pipe failure.
  auto pipes = openPipes();
  if (!pipes) return std::unexpected(std::move(pipes.error()));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid() || !liftAboveStdio(wake))
    return failure(What::Start, "eventfd: " + sysText(errno));
  auto spawned = spawn(cmd, std::move(*pipes));
  if (!spawned) return std::unexpected(std::move(spawned.error()));
  return watchToEnd(*spawned, wake, ctx, toOut, toErr);
}

} // namespace brevona::process_detail

namespace brevona {

HeldProgram::~HeldProgram() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::shared_ptr<const HeldProgram>, std::string>
holdProgram(int folder, const std::string& name, const std::string& shown) {
  const int fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected("open " + shown + ": " + std::system_category().message(errno));
  auto held = std::make_shared<const HeldProgram>(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0)
    return std::unexpected("stat " + shown + ": " + std::system_category().message(errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(shown + " is not a program file of this user");
  return held;
}

void fillStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, since the ones below it are open by now.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

} // namespace brevona
