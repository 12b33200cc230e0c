// The Windows units behind the portable interfaces: child processes, files and long paths, private
// folders. Run under Wine here; every case is one a real Windows must pass too.
#include "common/fs.h"
#include "common/private_dir.h"
#include "common/process.h"
#include "common/win32_support.h"
#include "engine/save.h"

#include <gtest/gtest.h>

#include <io.h>
#include <stop_token>
#include <string>
#include <vector>

namespace brevona {
namespace {

// The process tests start a small child program and judge the runner by the lines, exit status and
// error text that come back. A child that is killed still counts as a run with an exit, while one
// that could not start gives an error, and the tests keep the two apart. The file tests work in a
// folder made for each test and removed afterwards. The path tests are mostly plain string checks,
// and the private folder tests open one folder twice in the same process to see whether its lock
// holds.
const std::string kStandIn = BREVONA_WINDOWS_STAND_IN;

// The result of one run. If the runner reports an error instead of an exit, the exit member keeps
// its default value.
struct Ran {
  ProcessExit exit;
  std::vector<std::string> lines;
  std::string err;
};

// Only builds the launch, for tests that call the runner themselves because they expect an error
// or need their own callback.
ProcessSpec standIn(std::vector<std::string> args) {
  ProcessSpec launch;
  launch.program = kStandIn;
  launch.args = std::move(args);
  return launch;
}

// The token shares its state with the caller's source, so a stop requested later, even from inside
// a line callback, reaches a run that already holds this context.
Context stoppedBy(const std::stop_source& stop) {
  Context ctx;
  ctx.stop = stop.get_token();
  return ctx;
}

// For runs that are expected to start. A start failure is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value.
Ran run(std::vector<std::string> args, const Context& ctx = {},
        std::vector<std::pair<std::string, std::string>> env = {}) {
  ProcessSpec launch;
  launch.program = kStandIn;
  launch.args = std::move(args);
  launch.env = std::move(env);
  Ran r;
  // Each line is copied into a string of its own, because the view is only lent to the callback.
  auto exit = runProcess(launch, ctx, [&](std::string_view l) { r.lines.emplace_back(l); }, r.err);
  EXPECT_TRUE(exit.has_value()) << (exit ? "" : exit.error().message);
  if (exit) r.exit = *exit;
  return r;
}

// Windows gives a child one command line, not a list, so the runner has to quote what the child
// splits again. A backslash matters only before a quote: the path ending in "x\" needs quotes for
// its blank, and its last backslash must be doubled or it would escape the closing quote.
TEST(WindowsProcess, EveryArgumentArrivesAsOne) {
  const std::vector<std::string> args = {"plain",
                                         "with blank",
                                         "",
                                         "quote\"inside",
                                         "\"",
                                         "trailing\\",
                                         "back\\\\\"slash",
                                         "two  blanks ",
                                         "C:\\Program Files\\x\\",
                                         "Gr\u00f6\u00dfe \u65e5\u672c",
                                         "tab\there",
                                         "-i",
                                         "100%",
                                         "a^b&c|d<e>f"};
  // The first word picks the child's mode. It echoes only what follows, so line i belongs to
  // args[i].
  std::vector<std::string> call = {"args"};
  call.insert(call.end(), args.begin(), args.end());
  const Ran r = run(call);
  // Fatal, because the loop indexes the lines. A lost empty argument or one split at a blank
  // changes the count.
  ASSERT_EQ(r.lines.size(), args.size());
  for (std::size_t i = 0; i < args.size(); ++i)
    EXPECT_EQ(r.lines[i], "[" + args[i] + "]") << "argument " << i;
}

TEST(WindowsProcess, ExitStatusAndEnvironment) {
  EXPECT_EQ(run({"exit", "3"}).exit.code, 3);
  EXPECT_TRUE(run({"exit", "0"}).exit.ok());
  const Ran r = run({"env", "BREVONA_TEST_VALUE"}, {}, {{"BREVONA_TEST_VALUE", "caf\xC3\xA9 ok"}});
  // The child writes the value without a line break, so an unfinished last line must be delivered
  // too.
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], "caf\xC3\xA9 ok");
}

// Guards against a deadlock: a runner that read standard output to its end first would wait for a
// child that is itself blocked on a full standard error pipe.
TEST(WindowsProcess, BothPipesAreDrainedWhateverTheOrder) {
  // Standard error is filled first, far past any pipe's buffer, before standard output is written.
  const ProcessSpec launch = standIn({"flood", "3000000"});
  std::string out;
  std::string err;
  auto exit = runProcessCapture(launch, {}, out, err);
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->ok());
  EXPECT_EQ(out.size(), 3000000u);
  EXPECT_EQ(err.size(), 3000000u);
}

TEST(WindowsProcess, AMissingProgramIsAStartFailure) {
  ProcessSpec launch;
  launch.program = "C:/no/such/folder/ffmpeg.exe";
  std::string err;
  auto exit = runProcess(launch, {}, {}, err);
  ASSERT_FALSE(exit.has_value());
  EXPECT_EQ(exit.error().what, ProcessFailure::What::Start);
  EXPECT_NE(exit.error().message.find("ffmpeg.exe"), std::string::npos);
}

// The stop is requested from the callback for the child's first line. By then the grandchild is
// known to run, so the test does not depend on timing.
TEST(WindowsProcess, CancellingEndsTheChildAndWhatItStarted) {
  std::stop_source stop;
  const Context ctx = stoppedBy(stop);
  const ProcessSpec launch = standIn({"hold", kStandIn});
  std::string err;
  DWORD grandchild = 0;
  auto exit = runProcess(
      launch, ctx,
      [&](std::string_view line) {
        grandchild = static_cast<DWORD>(std::stoul(std::string(line)));
        stop.request_stop();
      },
      err);
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->killedByUs);
  // Zero would mean that no line with a process id ever arrived.
  ASSERT_NE(grandchild, 0u);
  // The grandchild was in the child's job: it has ended too (or its id names nothing now).
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, grandchild);
  if (h) {
    // A process handle is signalled once the process has ended. Five seconds allow for a slow end
    // but stay far below the minute the grandchild would sleep, so its natural end cannot pass the
    // test.
    EXPECT_EQ(::WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    ::CloseHandle(h);
  }
}

// The child would sleep for a minute, so an end after 300 ms can only come from the deadline. It
// is reported as an exit, not as an error.
TEST(WindowsProcess, ADeadlineEndsTheChild) {
  Context ctx;
  ctx = ctx.withTimeout(std::chrono::milliseconds(300));
  const Ran r = run({"sleep"}, ctx);
  EXPECT_TRUE(r.exit.killedByUs);
}

// Unlike a stop during the run, a stop requested beforehand gives a start error and no exit at
// all.
TEST(WindowsProcess, AnEndedContextStartsNothing) {
  std::stop_source stop;
  stop.request_stop();
  std::string err;
  auto exit = runProcess(standIn({"exit", "0"}), stoppedBy(stop), {}, err);
  ASSERT_FALSE(exit.has_value());
  EXPECT_EQ(exit.error().what, ProcessFailure::What::Start);
}

// A folder of its own for each test, in the temporary folder.
class WindowsFiles : public ::testing::Test {
protected:
  // A fatal failure here keeps the test body from running, so the tests may rely on the folder.
  void SetUp() override {
    auto d = makeUniqueDir(tempDir(), "brevona-wintest-");
    ASSERT_TRUE(d.has_value());
    dir_ = *d;
  }
  // The result is ignored because a test may have removed the folder already.
  void TearDown() override { (void)removeAll(dir_); }
  std::string dir_;
};

TEST_F(WindowsFiles, PathsLongerThanTheOldLimitWork) {
  // Folders nested past 260 characters, with blanks and non-ASCII letters in their names.
  std::string deep = dir_;
  // The size counts UTF-8 bytes, and the umlaut takes two. Each round adds 28 bytes and a
  // separator but one character less, so 400 leaves ample room above 260 characters.
  while (deep.size() < 400)
    deep = joinPath(deep, "Ordner mit L\xC3\xA4nge 0123456789");
  ASSERT_TRUE(makeFolders(deep));
  const std::string file = joinPath(deep, "clip \xE6\x97\xA5.mp4");
  const int fd = createNewFile(file, 0644);
  ASSERT_GE(fd, 0) << errnoText(errno);
  ASSERT_EQ(::_write(fd, "abc", 3), 3);
  ASSERT_EQ(::_close(fd), 0);
  const auto st = statPath(file, false);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->type, FileType::Regular);
  EXPECT_EQ(st->size, 3);
  const std::string moved = joinPath(deep, "moved.mp4");
  EXPECT_EQ(renameFile(file, moved), 0);
  EXPECT_EQ(fileSize(moved), 3);
  const int in = openForReading(moved);
  ASSERT_GE(in, 0);
  ::_close(in);
  // The folder passed in is short. The long paths arise only while the removal works its way down.
  ASSERT_TRUE(removeAll(dir_));
  EXPECT_FALSE(statPath(dir_, false).has_value());
}

TEST_F(WindowsFiles, ANewFileNeverReplacesOne) {
  const std::string file = joinPath(dir_, "taken.mp4");
  const int fd = createNewFile(file, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::_write(fd, "keep", 4), 4);
  ::_close(fd);
  // Cleared first, so that EEXIST below must come from the refused call.
  errno = 0;
  EXPECT_EQ(createNewFile(file, 0644), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(fileSize(file), 4);
  // The save's copy says so and leaves the file as it was.
  const std::string from = joinPath(dir_, "from.mp4");
  ::_close(createNewFile(from, 0644));
  EXPECT_FALSE(copyNoReplace(from, file).has_value());
  // The source is empty, so a replaced file would have size 0 instead of 4.
  EXPECT_EQ(fileSize(file), 4);
}

// The link and its target are siblings, so removing the tree may delete the link itself but must
// not go through it to the file outside.
TEST_F(WindowsFiles, RemovingAFolderNeverFollowsALinkInIt) {
  const std::string outside = joinPath(dir_, "outside");
  ASSERT_TRUE(makeFolders(outside));
  ::_close(createNewFile(joinPath(outside, "precious.txt"), 0644));
  const std::string tree = joinPath(dir_, "tree");
  ASSERT_TRUE(makeFolders(tree));
  const std::wstring link = win32::systemPath(joinPath(tree, "link"));
  if (!::CreateSymbolicLinkW(link.c_str(), win32::systemPath(outside).c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY |
                                 SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    GTEST_SKIP() << "this system makes no folder links for this user";
  ASSERT_TRUE(removeAll(tree));
  EXPECT_FALSE(statPath(tree, false).has_value());
  EXPECT_TRUE(statPath(joinPath(outside, "precious.txt"), false).has_value());
}

// "C:a" depends on the current folder of drive C and "/" on the current drive, so neither counts
// as absolute.
TEST(WindowsPaths, AbsoluteAndSeparators) {
  const struct {
    const char* path;
    bool absolute;
  } cases[] = {{"C:/a", true},        {"c:\\a", true}, {"//host/share", true},
               {"\\\\host\\s", true}, {"C:a", false},  {"a/b", false},
               {"", false},           {"/", false}};
  for (const auto& c : cases)
    EXPECT_EQ(isAbsolutePath(c.path), c.absolute) << c.path;
  // A label naming another folder, the Windows way too, is refused.
  for (const char* label : {"a\\b", "C:x", "a/b", ".."})
    EXPECT_FALSE(safeLabel(label)) << label;
  EXPECT_TRUE(safeLabel("25MB mail"));
}

// Two leading separators name a host. Reduced to one, "//host/share" would become a folder on the
// current drive, while doubled separators further inside are merged.
TEST(WindowsPaths, NetworkPathsKeepTheirTwoSeparators) {
  const struct {
    const char* path;
    const char* clean;
  } cases[] = {{"//host/share/a/../b.mp4", "//host/share/b.mp4"},
               {"//host/share//x/./y", "//host/share/x/y"},
               {"C:/a//b/../c", "C:/a/c"},
               {"/a//b", "/a/b"}};
  for (const auto& c : cases)
    EXPECT_EQ(cleanPath(c.path), c.clean) << c.path;
  EXPECT_FALSE(samePath("//host/share/a.mp4", "/host/share/a.mp4"));
  // Equal after cleaning, which drops "x/..", and without regard to case.
  EXPECT_TRUE(samePath("//HOST/share/A.mp4", "//host/share/x/../a.mp4"));
}

TEST(WindowsPaths, AbsolutePathsUseForwardSlashes) {
  auto abs = absolutePath("clip.mp4");
  ASSERT_TRUE(abs.has_value());
  EXPECT_TRUE(isAbsolutePath(*abs)) << *abs;
  EXPECT_EQ(abs->find('\\'), std::string::npos) << *abs;
  EXPECT_EQ(lastPathComponent(*abs), "clip.mp4");
}

TEST(WindowsPrivateDir, HeldWhileInUseAndGoneAfter) {
  std::string path;
  {
    auto made = makePrivateDir(tempDir(), "brevona-wintest-held-");
    ASSERT_TRUE(made.has_value()) << made.error().message;
    // Copied before the folder is moved into the guard, since the path is still needed after the
    // guard has gone.
    path = made->path();
    const PrivateDirGuard guard(std::move(*made));
    auto other = openOwnDir(-1, path, path);
    ASSERT_TRUE(other.has_value()) << other.error().message;
    EXPECT_TRUE(lockedElsewhere(*other));
    // Nobody can take it away meanwhile.
    EXPECT_FALSE(::RemoveDirectoryW(win32::systemPath(path).c_str()));
    ::_close(*other);
    EXPECT_TRUE(statPath(joinPath(path, kMarkerName), false).has_value());
  }
  EXPECT_FALSE(statPath(path, false).has_value());
}

TEST(WindowsPrivateDir, AFolderNobodyHoldsIsFree) {
  auto made = makePrivateDir(tempDir(), "brevona-wintest-free-");
  ASSERT_TRUE(made.has_value());
  // Taken first, because the assignment below overwrites the object that knows the path.
  const std::string path = made->path();
  *made = PrivateDir(); // its maker has gone without removing it
  auto other = openOwnDir(-1, path, path);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(lockedElsewhere(*other));
  ::_close(*other);
  // No guard owns the folder any more, so the test removes it itself.
  EXPECT_TRUE(removeAll(path));
}

} // namespace
} // namespace brevona
