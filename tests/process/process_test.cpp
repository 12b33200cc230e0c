/*
 * Runs real child processes through runProcess and runProcessCapture and checks what comes back:
 * exit status, split or whole output, start failures, kills and what a child inherits. Most tests
 * describe the child as a list of steps built by standIn, run it with runLines and compare the
 * resulting Outcome; a few use /bin/sh or paths that cannot be started. Some tests change state of
 * the whole test process, such as its environment, signal handling and open descriptors, so they
 * must not run side by side in one process. The descriptor and process-state checks read /proc and
 * so need Linux.
 */
#include "common/process.h"

#include "tests/process/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brevona {
namespace {

using testing::TempDir;

// Fields are filled by position, so a change to the order of ProcessSpec's fields has to be
// followed here and in the tests that spell out a spec themselves.
ProcessSpec standIn(std::vector<std::string> steps) {
  return ProcessSpec{BREVONA_STAND_IN, std::move(steps), 0, false, {}, -1, {}};
}

struct Outcome {
  std::expected<ProcessExit, ProcessFailure> exit;
  std::vector<std::string> lines;
  std::string err;
};

Outcome runLines(const ProcessSpec& cmd, const Context& ctx = {}) {
  Outcome o;
  // Each line is copied into a string because the view is only relied on during the callback.
  o.exit = runProcess(cmd, ctx, [&](std::string_view l) { o.lines.emplace_back(l); }, o.err);
  return o;
}

// Descriptors above 2 that any child inherits from us: those without close-on-exec, which the
// test runner itself may have left open.
std::string inheritableDescriptors() {
  std::string out;
  std::vector<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    fds.push_back(std::stoi(e.path().filename().string()));
  std::sort(fds.begin(), fds.end());
  // The flags are read after the directory walk has ended. The walk's own descriptor is in the
  // list but closed by now, so fcntl fails on it and it is skipped.
  for (int fd : fds) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd <= 2 || flags < 0 || (flags & FD_CLOEXEC)) continue;
    if (!out.empty()) out += ' ';
    out += std::to_string(fd);
  }
  return out.empty() ? "none" : out;
}

// Includes the descriptor the walk itself has open, so only the difference between two calls means
// anything.
int openDescriptorCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

TEST(ProcessTest, StartFailuresCarryTheProgramAndTheSystemsReason) {
  TempDir dir;
  const std::string plain = dir.file("plain");
  testing::writeFile(plain, "#!/bin/sh\nexit 0\n"); // no execute bit at all: refused even to root
  const std::string garbage = dir.file("garbage");
  // The literal is split after \x7f because E is a hex digit and would otherwise be read as part
  // of the escape. The content starts like an ELF file but has no valid header, so the system
  // refuses to execute it.
  testing::writeFile(garbage,
                     "\x7f"
                     "ELF not really",
                     testing::kExecutable);
  struct Case {
    std::string program;
    std::string reason;
  } cases[] = {
      {dir.file("missing"), "No such file or directory"},
      {plain, "Permission denied"},
      {dir.path().string(), "Permission denied"},
      {garbage, "Exec format error"},
      {"brevona-no-such-program-anywhere", "No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string err;
    // The message is expected to name the program exactly as given here, also for the bare name
    // without a slash.
    const auto r = runProcess({c.program, {}, 0, false, {}, -1, {}}, {}, {}, err);
    ASSERT_FALSE(r) << c.program;
    EXPECT_EQ(r.error().what, ProcessFailure::What::Start);
    EXPECT_EQ(r.error().message, c.program + ": " + c.reason);
  }
}

TEST(ProcessTest, ExitStatusAndSignalAreToldApart) {
  struct Case {
    std::vector<std::string> steps;
    bool ok, signaled;
    // Holds the exit status when signaled is false and the signal number when it is true.
    int code;
  } cases[] = {
      {{"out=x"}, true, false, 0},
      {{"exit=3"}, false, false, 3},
      {{"exit=255"}, false, false, 255},
      {{"raise=15"}, false, true, SIGTERM},
  };
  for (const auto& c : cases) {
    const auto o = runLines(standIn(c.steps));
    ASSERT_TRUE(o.exit) << c.steps[0];
    EXPECT_EQ(o.exit->ok(), c.ok) << c.steps[0];
    EXPECT_EQ(o.exit->signaled, c.signaled) << c.steps[0];
    EXPECT_EQ(o.exit->code, c.code) << c.steps[0];
    // Stays false even for raise=15: the child died of a signal, but one it sent itself.
    EXPECT_FALSE(o.exit->killedByUs);
  }
}

TEST(ProcessTest, StandardOutputArrivesLineByLine) {
  // The child writes 3000000 bytes without a break, so kMaxStdoutLine must not exceed that for
  // this case to hold. The excess is dropped up to the next line feed, and "tail" arrives as a
  // line of its own.
  const std::string longLine(kMaxStdoutLine, 'x');
  struct Case {
    std::vector<std::string> steps;
    std::vector<std::string> lines;
  } cases[] = {
      {{"out=a\r\nb\n\nc"}, {"a", "b", "", "c"}},
      {{"out=a\r", "sleep=0.05", "out=\nb\r"}, {"a", "b"}}, // CR LF split across two writes
      {{"out=one\n"}, {"one"}},
      {{"out=\n"}, {""}},
      {{"out=a\rb\n"}, {"a\rb"}}, // a lone CR is no line break
      {{}, {}},
      {{"long=3000000", "out=\ntail"}, {longLine, "tail"}}, // cut, and reading goes on
  };
  for (const auto& c : cases) {
    const auto o = runLines(standIn(c.steps));
    ASSERT_TRUE(o.exit && o.exit->ok());
    // The case without steps has no first step to name in the failure text.
    EXPECT_EQ(o.lines, c.lines) << (c.steps.empty() ? "" : c.steps[0]);
  }
}

TEST(ProcessTest, CaptureKeepsStandardOutputWhole) {
  std::string out, err;
  const auto r =
      runProcessCapture(standIn({"out=a\r\nb", "long=3000000", "err=e1\r\ne2"}), {}, out, err);
  ASSERT_TRUE(r && r->ok());
  // Neither the line splitting nor the length limit applies here: the CR LF stays, and all 3000000
  // bytes follow the first four.
  EXPECT_EQ(out, "a\r\nb" + std::string(3000000, 'x'));
  EXPECT_EQ(err, "e1\r\ne2");
}

TEST(ProcessTest, FloodOfErrorOutputWhileOutputStreamsDoesNotStall) {
  // The child alternates between both pipes. A parent that drained only one would let the other
  // fill up, and both sides would wait forever.
  const auto o = runLines(standIn({"flood=40", "err=end\r\n"}));
  ASSERT_TRUE(o.exit && o.exit->ok());
  // 40 MiB of flood plus the five bytes of "end\r\n". At 64 KiB a chunk that makes 40 * 16 = 640
  // progress lines, numbered 0 to 639.
  EXPECT_EQ(o.err.size(), 40u * 1024 * 1024 + 5);
  EXPECT_TRUE(o.err.ends_with("eeeend\r\n"));
  ASSERT_EQ(o.lines.size(), 640u);
  EXPECT_EQ(o.lines.back(), "out_time_us=639");
}

TEST(ProcessTest, EveryArgumentArrivesAsOne) {
  const std::vector<std::string> args = {
      "with blank", "quote\" 'single'", "Grüße 日本語", "-leading", "", "$HOME", "a;b|c && d",
      "*",          "tab\tand\nnewline"};
  std::vector<std::string> steps = {"args"};
  steps.insert(steps.end(), args.begin(), args.end());
  const auto o = runLines(standIn(steps));
  ASSERT_TRUE(o.exit && o.exit->ok());
  std::vector<std::string> got;
  // Relies on a NUL after every argument, the last included. An empty argument gives end == start,
  // which adds "" and moves on by one byte.
  for (std::size_t start = 0; start < o.err.size();) {
    const std::size_t end = o.err.find('\0', start);
    got.push_back(o.err.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(got, args);
}

TEST(ProcessTest, NicenessStandardInputAndEnvironmentReachTheChild) {
  ::setenv("BREVONA_TEST_KEEP", "parent", 1);
  ::setenv("BREVONA_TEST_OVERRIDE", "parent", 1);
  struct stat in{}, null{};
  // Without stdinFromDevNull the child shares our standard input, which may itself be /dev/null
  // depending on how the tests are started; the plain run's expectation follows this.
  const bool ourStdinIsNull = ::fstat(0, &in) == 0 && ::stat("/dev/null", &null) == 0 &&
                              S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev;
  const int ourNice = ::getpriority(PRIO_PROCESS, 0);
  const std::vector<std::string> steps = {"nice", "stdin", "env=SVT_LOG", "env=BREVONA_TEST_KEEP",
                                          "env=BREVONA_TEST_OVERRIDE"};

  ProcessSpec hidden = standIn(steps);
  hidden.niceness = 10;
  hidden.stdinFromDevNull = true;
  // BREVONA_TEST_OVERRIDE is listed twice on purpose: the last entry wins. BREVONA_TEST_KEEP is
  // not listed and must still come through from the parent.
  hidden.env = {
      {"SVT_LOG", "1"}, {"BREVONA_TEST_OVERRIDE", "first"}, {"BREVONA_TEST_OVERRIDE", "child"}};
  const auto h = runLines(hidden);
  ASSERT_TRUE(h.exit && h.exit->ok());
  // Niceness is added to our own and capped at 19: starting from 0 gives 10, from 12 gives 19.
  EXPECT_EQ(h.lines, (std::vector<std::string>{std::to_string(std::min(ourNice + 10, 19)),
                                               "devnull", "1", "parent", "child"}));

  // Runs after the child with overrides, so it also shows that those never reached our own
  // environment. It expects SVT_LOG to be unset where the tests run.
  const auto plain = runLines(standIn(steps));
  ASSERT_TRUE(plain.exit && plain.exit->ok());
  EXPECT_EQ(plain.lines,
            (std::vector<std::string>{std::to_string(ourNice), ourStdinIsNull ? "devnull" : "other",
                                      "<unset>", "parent", "parent"}));
}

TEST(ProcessTest, StopFromAnotherThreadKillsTheChildAndKeepsItsOutput) {
  std::stop_source stop;
  // Declared after stop, so it is joined before the stop source its thread uses is destroyed.
  std::jthread canceller;
  Outcome o;
  o.exit = runProcess(
      standIn({"err=partial\n", "out=ready\n", "sleep=60"}), {stop.get_token(), {}},
      [&](std::string_view line) {
        o.lines.emplace_back(line);
        // Waiting for "ready" ensures that the child is running and has already written "partial",
        // which must survive the kill.
        if (line == "ready") canceller = std::jthread([&] { stop.request_stop(); });
      },
      o.err);
  ASSERT_TRUE(o.exit);
  EXPECT_TRUE(o.exit->killedByUs);
  EXPECT_TRUE(o.exit->signaled);
  EXPECT_EQ(o.exit->code, SIGKILL);
  EXPECT_EQ(o.err, "partial\n");
  EXPECT_EQ(o.lines, std::vector<std::string>{"ready"});
}

TEST(ProcessTest, DeadlineKillsTheChild) {
  const auto o =
      runLines(standIn({"sleep=60"}), Context{}.withTimeout(std::chrono::milliseconds(100)));
  ASSERT_TRUE(o.exit);
  EXPECT_TRUE(o.exit->killedByUs);
  EXPECT_FALSE(o.exit->ok());
}

TEST(ProcessTest, EndedContextStartsNothing) {
  TempDir dir;
  const std::string marker = dir.file("started");
  std::stop_source stopped;
  stopped.request_stop();
  // One context is already stopped, the other has a deadline one second in the past.
  const Context contexts[] = {
      {stopped.get_token(), {}},
      {{}, Context::Clock::now() - std::chrono::seconds(1)},
  };
  for (const auto& ctx : contexts) {
    const auto o = runLines(standIn({"touch=" + marker}), ctx);
    ASSERT_FALSE(o.exit);
    EXPECT_EQ(o.exit.error().what, ProcessFailure::What::Start);
    EXPECT_FALSE(o.exit.error().message.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessTest, AGrandchildHoldingThePipesDoesNotHoldUpACancel) {
  std::stop_source stop;
  std::string grandchild;
  std::string err;
  const auto r = runProcess(
      {"/bin/sh", {"-c", "sleep 60 & echo $!; wait"}, 0, false, {}, -1, {}}, {stop.get_token(), {}},
      [&](std::string_view line) {
        grandchild = line;
        stop.request_stop();
      },
      err);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->killedByUs);
  ASSERT_FALSE(grandchild.empty());
  ::kill(std::stoi(grandchild), SIGKILL); // the shell's sleep, which we started
}

TEST(ProcessTest, AThrowingCallbackStillEndsTheChild) {
  TempDir dir;
  const std::string marker = dir.file("after");
  std::string err;
  EXPECT_THROW((void)runProcess(
                   standIn({"out=go\n", "sleep=60", "touch=" + marker}), {},
                   [](std::string_view) { throw std::runtime_error("stop"); }, err),
               std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessTest, NoDescriptorLeaksIntoChildrenOrStaysOpen) {
  const int before = openDescriptorCount();
  // Another child is running with its pipes open while the second one looks at what it got.
  std::stop_source stop;
  std::atomic<bool> running{false};
  std::jthread other([&] {
    std::string err;
    (void)runProcess(
        standIn({"out=ready\n", "sleep=60"}), {stop.get_token(), {}},
        [&](std::string_view) {
          running = true;
          running.notify_all();
        },
        err);
  });
  running.wait(false);
  // A descriptor someone else in the program opened without close-on-exec.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // Makes sure there is something to leak; otherwise "none" from the child would prove nothing.
  ASSERT_NE(inheritableDescriptors(), "none");
  const auto o = runLines(standIn({"fds"}));
  ::close(stray);
  stop.request_stop();
  // The other run must be over before the final count, as its pipes would be included. The
  // jthread's own stop token is not the one given to runProcess, so stop has to be requested
  // explicitly first.
  other.join();
  ASSERT_TRUE(o.exit && o.exit->ok());
  EXPECT_EQ(o.lines, std::vector<std::string>{"none"});

  // Goes through three endings, a failed start, a normal exit and a deadline kill, several times
  // over, so that a descriptor left open by one of them shows in the count.
  for (int i = 0; i < 5; ++i) {
    (void)runLines({"/nonexistent/program", {}, 0, true, {}, -1, {}});
    (void)runLines(standIn({"exit=1"}));
    (void)runLines(standIn({"sleep=60"}), Context{}.withTimeout(std::chrono::milliseconds(1)));
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST(ProcessTest, IgnoredAndBlockedSignalsAreNotPassedOn) {
  // Ignored signals and the blocked mask both survive exec, so the child starts with clean ones
  // only if they are reset before it.
  struct sigaction ignore{}, oldInt{}, oldTerm{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &oldInt), 0);
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &oldTerm), 0);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGHUP);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &oldMask), 0);
  // Our own mask and handlers are put back before the result is asserted, since a failing ASSERT
  // returns at once and would leave later tests with the changed ones.
  const auto o = runLines(standIn({"signals"}));
  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
  ASSERT_TRUE(o.exit && o.exit->ok());
  EXPECT_EQ(o.lines, std::vector<std::string>{"ignored: blocked:"});
}

} // namespace
} // namespace brevona

namespace brevona {
namespace {

// True once `pid` has ended: gone, or a zombie waiting for whoever adopted it.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  if (!std::getline(stat, content)) return true;
  // The state letter comes two characters after the name's closing parenthesis. The name may
  // contain parentheses itself, hence the search from the end: in "12 (a) b) Z 1" the last one is
  // at 8 and the Z at 10.
  const auto close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z';
}

TEST(ProcessTest, AChildDoesNotOutliveAKilledProgram) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    // Stands for the program: starts an engine child, then is killed from outside.
    ::close(fds[0]);
    std::string err;
    // "exec" replaces the shell with sleep under the same process id, so the number printed by
    // "echo $$" is that of the process to watch.
    ProcessSpec cmd{"/bin/sh", {"-c", "echo $$; exec sleep 60"}, 0, true, {}, -1, {}};
    (void)runProcess(
        cmd, {},
        [&](std::string_view line) {
          // The callback gets the line without its break; the reader on the other end of the pipe
          // stops at the one added here.
          const std::string text = std::string(line) + "\n";
          (void)!::write(fds[1], text.data(), text.size());
        },
        err);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char c;
  // Stops at the line break rather than at end of file, because the program is still running and
  // holds the write end open.
  while (::read(fds[0], &c, 1) == 1 && c != '\n')
    text.push_back(c);
  ::close(fds[0]);
  ASSERT_FALSE(text.empty());
  const pid_t engine = static_cast<pid_t>(std::stol(text));

  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  bool gone = false;
  // Polls for about 5 seconds at most, far less than the 60-second sleep, so the child ending by
  // itself cannot pass for success.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ended(engine);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!gone) ::kill(engine, SIGKILL);
  EXPECT_TRUE(gone) << "the engine child kept running after its program was killed";
}

} // namespace
} // namespace brevona
