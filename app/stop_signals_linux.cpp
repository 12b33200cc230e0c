#include "app/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace brevona {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr unsigned char kEnd = 0; // no signal has the number 0: it ends the reading thread

std::atomic<int> gWriteFd{-1};
std::atomic<int> gFirstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler sets it");

// Async-signal-safe: a lock-free exchange and one write, errno kept for the interrupted code.
void onSignal(int signo) {
  const int saved = errno;
  int none = 0;
  gFirstSignal.compare_exchange_strong(none, signo);
  const int fd = gWriteFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signo);
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

void install(int signo, void (*handler)(int)) {
  struct sigaction sa{};
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESTART;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(signo, &sa, nullptr);
}

} // namespace

StopSignals::StopSignals() {
  int fds[2];
  // Without the pipe the signals keep their default action: the program ends at once, as it did
  // before, rather than ignoring them.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // Never on a standard stream: whatever the program writes there would read as a signal.
  for (int& fd : fds) {
    if (fd > 2) continue;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = moved;
  }
  if (fds[0] < 0 || fds[1] < 0) {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
    return;
  }
  readFd_ = fds[0];
  writeFd_ = fds[1];
  // A full pipe must never block the handler; a signal is pending in it already then.
  ::fcntl(writeFd_, F_SETFL, ::fcntl(writeFd_, F_GETFL) | O_NONBLOCK);
  gWriteFd.store(writeFd_);
  thread_ = std::thread([this] { watch(); });
  for (int s : kSignals)
    install(s, onSignal);
}

void StopSignals::alsoOnBrokenPipe() {
  if (readFd_ < 0) return;
  install(SIGPIPE, onSignal);
  brokenPipe_ = true;
}

StopSignals::~StopSignals() {
  if (readFd_ < 0) return;
  for (int s : kSignals)
    install(s, SIG_DFL);
  if (brokenPipe_) install(SIGPIPE, SIG_DFL);
  gWriteFd.store(-1);
  while (::write(writeFd_, &kEnd, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  ::close(readFd_);
  ::close(writeFd_);
}

void StopSignals::watch() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(readFd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || byte == kEnd) return;
    source_.request_stop();
  }
}

int StopSignals::received() const {
  return gFirstSignal.load();
}

} // namespace brevona
