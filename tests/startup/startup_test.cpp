// The start-up sequence with stand-in engine images, window and message box; stale workspaces.

#include "app/startup.h"
#include "common/fs.h"
#include "common/private_dir.h"
#include "engine/child_setup.h"
#include "gz_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brevona {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using testing::gzipOf;
using testing::readFile;

const std::string kFfmpeg = "#!/bin/sh\necho ffmpeg\n";
const std::string kFfprobe = "#!/bin/sh\necho ffprobe\n";

// Each test gets a temporary folder of its own as TMPDIR.
class StartupTest : public ::testing::Test {
protected:
  // tempDir() is asked before TMPDIR changes, so the test's folder lies in the outer temporary
  // folder. From then on TMPDIR points into it, and what a start leaves behind shows up in
  // entries().
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // Copied, because the pointer from getenv may not outlive the setenv below. With no TMPDIR
    // set, savedTmp_ stays empty, and TearDown then unsets the variable instead of setting it to
    // an empty text.
    if (old) savedTmp_ = old;
    auto d = makeUniqueDir(tempDir(), "startup-test-");
    ASSERT_TRUE(d) << d.error().message;
    tmp_ = *d;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  // Restores the variable for the next test, also after tests that set TMPDIR again themselves.
  void TearDown() override {
    if (savedTmp_)
      ::setenv("TMPDIR", savedTmp_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    (void)removeAll(tmp_);
  }

  // The names directly in tmp_, without looking into subfolders. They are sorted because
  // directory_iterator gives no fixed order and the tests compare whole lists.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fsys::directory_iterator(tmp_))
      out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string tmp_;
  std::optional<std::string> savedTmp_;
};

// Records what the sequence did with its environment.
struct Recorder {
  // Valid images by default; a test that wants a failing start replaces the bytes before it calls
  // run().
  std::vector<unsigned char> ffmpegGz = gzipOf(kFfmpeg);
  std::vector<unsigned char> ffprobeGz = gzipOf(kFfprobe);
  std::vector<std::string> messages;
  int windows = 0;
  // False plays a window that could not be made.
  bool windowResult = true;
  // Stays empty until the test mode is called, so it also tells whether that mode was chosen.
  // shrinkArgs works the same way for the terminal command.
  std::optional<std::vector<std::string>> testArgs;
  std::optional<std::string> testStartFailure; // what the test mode was given instead of tools
  std::optional<ShrinkArgs> shrinkArgs;
  int shrinkStatus = 0;
  std::string windowFile, windowNotice;
  std::string stdoutText, stderrText;
  std::function<void(const Tools&, const std::string&)> inWindow;

  // Builds a new environment on each call, with callbacks that write into this object. A copied
  // Recorder therefore records into itself, not into the one it was copied from. Results add up
  // over several calls: the texts are appended to and windows counts on, so the table tests make a
  // new Recorder for each case.
  int run(std::vector<std::string> args) {
    StartupEnv env;
    env.images = {ffmpegGz, ffprobeGz};
    env.showError = [this](const std::string& t) { messages.push_back(t); };
    env.runWindow = [this](const Tools& tools, const std::string& ws, const WindowArgs& start) {
      // The count goes up before the result is given, so a window that reports failure is counted
      // too.
      ++windows;
      windowFile = start.file;
      windowNotice = start.notice;
      if (inWindow) inWindow(tools, ws);
      return windowResult;
    };
    env.runTest = [this](const Expected<Tools>& tools, const std::string& src,
                         const std::string& size, const std::string& out,
                         const std::string& label) {
      testArgs = std::vector<std::string>{src, size, out, label};
      // The test mode is called even when the engine could not be prepared; it then gets the error
      // in place of the tools.
      if (!tools) testStartFailure = tools.error().message;
      return 7;
    };
    env.runShrink = [this](const Tools&, const ShrinkArgs& a) {
      shrinkArgs = a;
      return shrinkStatus;
    };
    env.writeOut = [this](std::string_view t) { stdoutText += t; };
    env.writeErr = [this](std::string_view t) { stderrText += t; };
    return runStartup(args, env);
  }
};

TEST_F(StartupTest, WindowRunsInAPreparedWorkspaceThatIsRemovedAfterwards) {
  Recorder rec;
  std::string seen;
  // The checks run inside the window, because the workspace is removed before run() returns. A
  // failed ASSERT in here leaves just this lambda, not the test.
  rec.inWindow = [&](const Tools& tools, const std::string& ws) {
    seen = ws;
    EXPECT_EQ(fsys::path(ws).parent_path(), fsys::path(tmp_));
    EXPECT_TRUE(fsys::path(ws).filename().string().starts_with("Brevona-"));
    // lstat looks at the entry itself and not through a link, so a symbolic link in place of the
    // folder would not pass on the mode of its target.
    struct stat st{};
    ASSERT_EQ(::lstat(ws.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fsys::is_regular_file(joinPath(ws, "brevona-temp.marker")));
    EXPECT_EQ(tools.FFmpeg, ws + "/engine/ffmpeg");
    EXPECT_EQ(tools.FFprobe, ws + "/engine/ffprobe");
    EXPECT_EQ(readFile(tools.FFmpeg), kFfmpeg);
    EXPECT_EQ(readFile(tools.FFprobe), kFfprobe);
    EXPECT_EQ(::access(tools.FFmpeg.c_str(), X_OK), 0);
    EXPECT_TRUE(tools.Encoder.empty());
    // The hook that start-up puts into the tools for the processes they run; it must lower the
    // priority to the same value that HideChildTest expects of hideChild.
    ASSERT_TRUE(tools.Prepare);
    ProcessSpec cmd;
    tools.Prepare(cmd);
    EXPECT_EQ(cmd.niceness, 10);
  };
  EXPECT_EQ(rec.run({"brevona"}), 0);
  EXPECT_EQ(rec.windows, 1);
  EXPECT_TRUE(rec.messages.empty());
  // Without this, the test would pass even if the checks in the lambda had not run at all.
  EXPECT_FALSE(seen.empty());
  EXPECT_TRUE(entries().empty());
}

TEST_F(StartupTest, WindowThatCannotBeMadeShowsTheWebViewMessage) {
  Recorder rec;
  rec.windowResult = false;
  // The program's status is still 0; the failure is told by the message alone.
  EXPECT_EQ(rec.run({"brevona"}), 0);
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0],
            "Brevona needs a graphical desktop with the WebKitGTK web view.\n\n"
            "It could not be started on this computer. Install WebKitGTK 4.1 with your "
            "distribution's package manager, or read more at:\nhttps://webkitgtk.org/");
  EXPECT_TRUE(entries().empty());
}

TEST_F(StartupTest, CorruptEncoderImageStopsTheStartAndLeavesNoWorkspace) {
  const std::string text = "Cannot prepare the video engine: incorrect header check";
  for (bool test : {false, true}) {
    SCOPED_TRACE(test ? "test mode" : "window");
    Recorder rec;
    // Does not begin with the two bytes that open a gzip stream, so zlib stops at the header with
    // "incorrect header check".
    rec.ffmpegGz = {'M', 'Z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    rec.ffprobeGz = {'n', 'o', 't', ' ', 'g', 'z', 'i', 'p'}; // would fail differently if tried
    const int status =
        rec.run(test ? std::vector<std::string>{"brevona", "--test", "a.mp4", "5", "out"}
                     : std::vector<std::string>{"brevona"});
    // The engine is prepared before a window is opened, so a failure there means that no window is
    // shown.
    EXPECT_EQ(rec.windows, 0);
    if (test) {
      // No message box in the test mode: the failure goes to its report and standard error.
      EXPECT_EQ(status, 7);
      EXPECT_TRUE(rec.messages.empty());
      EXPECT_EQ(rec.testStartFailure, text);
    } else {
      // As with a window that cannot be made, the message box carries the failure and the status
      // stays 0.
      EXPECT_EQ(status, 0);
      EXPECT_EQ(rec.messages, std::vector<std::string>{text});
      EXPECT_FALSE(rec.testArgs);
    }
    EXPECT_TRUE(entries().empty());
  }
}

TEST_F(StartupTest, AnalyserIsNotWrittenWhenTheEncoderFails) {
  // prepareEngine is called directly here, without runStartup around it, so the half-made
  // workspace can still be looked at after the failure.
  auto ws = makeUniqueDir(tmp_, "ws-");
  ASSERT_TRUE(ws);
  auto ffmpegGz = gzipOf(kFfmpeg);
  // A gzip stream ends with eight bytes: four of CRC-32, then four of length. So size() - 8 is the
  // first byte of the checksum, and flipping its bits makes it differ for certain while the
  // compressed data stay intact.
  ffmpegGz[ffmpegGz.size() - 8] ^= 0xff; // the trailer's CRC-32: fails after the file is written
  auto ffprobeGz = gzipOf(kFfprobe);
  auto tools = prepareEngine(*ws, {ffmpegGz, ffprobeGz});
  ASSERT_FALSE(tools);
  // zlib's text alone. The words "Cannot prepare the video engine: " seen in the start-up tests
  // are added further out, by the start-up sequence.
  EXPECT_EQ(tools.error().message, "incorrect data check");
  // prepareEngine does not take back what it wrote; the files go when the whole workspace is
  // removed. The missing ffprobe shows that the engines are written in order and that the first
  // failure ends the work.
  EXPECT_TRUE(fsys::exists(*ws + "/engine/ffmpeg"));
  EXPECT_FALSE(fsys::exists(*ws + "/engine/ffprobe"));
}

TEST_F(StartupTest, WorkspaceThatCannotBeMadeIsReported) {
  // A plain file where the path needs a folder: going through it gives "Not a directory", while a
  // name that does not exist gives "No such file or directory".
  std::ofstream(joinPath(tmp_, "file")) << "in the way";
  struct Case {
    std::string tmpdir;
    std::string reason;
  } cases[] = {
      {joinPath(tmp_, "file/x"), "Not a directory"}, // fails for root as well
      {joinPath(tmp_, "missing/x"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
    Recorder rec;
    EXPECT_EQ(rec.run({"brevona"}), 0);
    ASSERT_EQ(rec.messages.size(), 1u);
    // Just the beginning and the end are compared: the fixed introduction and the system's reason.
    // What stands between them is left open.
    EXPECT_TRUE(rec.messages[0].starts_with("Cannot create a temporary folder: "));
    EXPECT_TRUE(rec.messages[0].ends_with(": " + c.reason)) << rec.messages[0];
    EXPECT_EQ(rec.windows, 0);
  }
}

// The test mode needs exactly "--test" as the first argument and at least three more after it.
// With "a.mp4", "5" alone the window opens; a third one counts even when it is empty. A fourth is
// the label, empty if not given, and what follows it is dropped, as "more" is in the last case.
TEST_F(StartupTest, OnlyAFullTestCommandLineStartsTheTestMode) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::vector<std::string>> test; // none: the window opens
  } cases[] = {
      {{"brevona"}, {}},
      {{"brevona", "--test", "a.mp4", "5"}, {}},
      {{"brevona", "--test", "a.mp4", "5", ""}, {{"a.mp4", "5", "", ""}}},
      {{"brevona", "--TEST", "a.mp4", "5", "out"}, {}},
      {{"brevona", "-test", "a.mp4", "5", "out"}, {}},
      {{"brevona", "x", "--test", "a.mp4", "5", "out"}, {}},
      {{"brevona", "--test", "a.mp4", "5", "out"}, {{"a.mp4", "5", "out", ""}}},
      {{"brevona", "--test", "a.mp4", "24,5", "out", "mine", "more"},
       {{"a.mp4", "24,5", "out", "mine"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Recorder rec;
    // The same optional decides three things: the status (7 or 0), the arguments expected and
    // whether a window opens.
    EXPECT_EQ(rec.run(c.args), c.test ? 7 : 0) << "the test mode's status is the program's";
    EXPECT_EQ(rec.testArgs, c.test);
    EXPECT_FALSE(rec.testStartFailure);
    EXPECT_EQ(rec.windows, c.test ? 0 : 1);
    EXPECT_TRUE(entries().empty());
  }
}

TEST_F(StartupTest, AFileOnTheCommandLineOpensTheWindowWithIt) {
  // Relative names are expected with the current folder put in front and nothing tidied:
  // "sub/../clip one.mkv" keeps its "sub/..". The notice, in contrast, shows just the file's own
  // name.
  const std::string here = fsys::current_path();
  struct Case {
    std::vector<std::string> args;
    std::string file;   // what the window gets
    std::string notice; // and what it says
  } cases[] = {
      {{"brevona", "/videos/clip.mp4"}, "/videos/clip.mp4", ""},
      {{"brevona", "clip.mp4"}, here + "/clip.mp4", ""},
      // Of several files the first is taken, and the window says so, as after a drop.
      {{"brevona", "sub/../clip one.mkv", "second.mp4"},
       here + "/sub/../clip one.mkv",
       "2 files were given; only the first one is used: clip one.mkv"},
      {{"brevona", "--unknown"}, "", ""},
      {{"brevona", ""}, "", ""},
      // "--" ends the options: a file may begin with "-", or be called "shrink".
      {{"brevona", "--", "-x.mkv"}, here + "/-x.mkv", ""},
      {{"brevona", "--", "shrink"}, here + "/shrink", ""},
      {{"brevona", "--", "--", "a.mp4"},
       here + "/--",
       "2 files were given; only the first one is used: --"},
      {{"brevona", "--unknown", "a.mp4"}, here + "/a.mp4", ""},
      // File managers may pass addresses: local ones are their files, others are refused.
      {{"brevona", "file:///videos/my%20clip%C3%A4.mp4"}, "/videos/my clipä.mp4", ""},
      {{"brevona", "file://localhost/v/a.mp4", "file:///v/b.mp4"},
       "/v/a.mp4",
       "2 files were given; only the first one is used: a.mp4"},
      {{"brevona", "file://far-away.example/v/a.mp4"},
       "",
       "Only files on this computer can be opened: file://far-away.example/v/a.mp4"},
      {{"brevona", "https://example.org/a.mp4"},
       "",
       "Only files on this computer can be opened: https://example.org/a.mp4"},
  };
  // Options that are not known are skipped and not counted as files: "--unknown a.mp4" opens a.mp4
  // without a notice. After the first "--" even a second "--" is a file name, hence two files in
  // that case. In a local address the escapes are decoded byte by byte, so %C3%A4 becomes the two
  // UTF-8 bytes of one letter. A refused address still opens the window, with no file and a
  // notice.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Recorder rec;
    EXPECT_EQ(rec.run(c.args), 0);
    EXPECT_EQ(rec.windows, 1);
    EXPECT_EQ(rec.windowFile, c.file);
    EXPECT_EQ(rec.windowNotice, c.notice);
    EXPECT_FALSE(rec.testArgs);
    EXPECT_FALSE(rec.shrinkArgs);
  }
}

TEST_F(StartupTest, HelpVersionAndBadShrinkUsageMakeNoWorkspace) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // How each output has to begin. An empty text here sets no condition, because every text
    // starts with the empty one.
    std::string outStart, errStart;
  } cases[] = {
      {{"brevona", "--help"}, 0, "Usage:\n", ""},
      {{"brevona", "-h"}, 0, "Usage:\n", ""},
      {{"brevona", "--version"}, 0, "Brevona 1.0.0\n", ""},
      {{"brevona", "shrink", "--help"}, 0, "Usage:\n", ""},
      {{"brevona", "shrink"}, 2, "", "brevona shrink: no video files given\n\nUsage:\n"},
      {{"brevona", "shrink", "a.mp4", "--size", "ten"},
       2,
       "",
       "brevona shrink: --size takes a size in MB greater than 0, such as 24.5 or 24,5, not "
       "\"ten\"\n"},
      {{"brevona", "shrink", "a.mp4", "--fast"}, 2, "", "brevona shrink: unknown option --fast\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Recorder rec;
    EXPECT_EQ(rec.run(c.args), c.status);
    EXPECT_TRUE(rec.stdoutText.starts_with(c.outStart)) << rec.stdoutText;
    EXPECT_TRUE(rec.stderrText.starts_with(c.errStart)) << rec.stderrText;
    // Status 2 stands for wrong usage. The usage text must follow the specific complaint, wherever
    // in the output it begins.
    if (c.status == 2) {
      EXPECT_NE(rec.stderrText.find("Usage:\n"), std::string::npos);
    }
    EXPECT_EQ(rec.windows, 0);
    EXPECT_FALSE(rec.shrinkArgs);
    EXPECT_TRUE(entries().empty());
  }
}

// The help names every way to run the program: the window (with "--" and file addresses), the
// terminal command and the test mode.
TEST_F(StartupTest, HelpNamesTheWindowTheTerminalCommandAndTheTestMode) {
  Recorder rec;
  EXPECT_EQ(rec.run({"brevona", "--help"}), 0);
  // Looks for parts instead of the whole text, so the help can be reworded around them; a missing
  // part is named in the failure.
  for (const char* part :
       {"brevona [--] [FILE]", "file://", "brevona shrink FILE...",
        "brevona --test SOURCE SIZE_MB OUTDIR [LABEL]", "Brevona_test_report.txt", "--size MB"})
    EXPECT_NE(rec.stdoutText.find(part), std::string::npos) << part;
}

TEST_F(StartupTest, ShrinkRunsInAWorkspaceAndGivesItsStatus) {
  Recorder rec;
  // Not the default of 0, so that the 1 expected below can come from nowhere but the command's own
  // result.
  rec.shrinkStatus = 1;
  // Options may stand between and after the files, which keep their order. The size is joined with
  // "=" and uses a decimal comma: "9,5" is read as 9.5, a value that a double holds exactly, so it
  // can be compared for equality.
  EXPECT_EQ(rec.run({"brevona", "shrink", "a.mp4", "--size=9,5", "b.mp4", "--json"}), 1);
  ASSERT_TRUE(rec.shrinkArgs);
  EXPECT_EQ(rec.shrinkArgs->files, (std::vector<std::string>{"a.mp4", "b.mp4"}));
  EXPECT_EQ(rec.shrinkArgs->sizeMB, 9.5);
  EXPECT_TRUE(rec.shrinkArgs->json);
  EXPECT_EQ(rec.windows, 0);
  EXPECT_TRUE(entries().empty());

  // Start-up failures of the terminal command go to standard error, not into a message box.
  Recorder broken;
  broken.ffmpegGz = {'n', 'o'};
  // shrinkStatus is still 0 in this Recorder, so the 1 comes from the start-up sequence itself.
  EXPECT_EQ(broken.run({"brevona", "shrink", "a.mp4"}), 1);
  EXPECT_TRUE(broken.messages.empty());
  EXPECT_TRUE(broken.stderrText.starts_with("brevona: Cannot prepare the video engine: "))
      << broken.stderrText;
  EXPECT_FALSE(broken.shrinkArgs);
  EXPECT_TRUE(entries().empty());
}

// Sets the modification time of `path` (not following a link) to `age` ago.
void age(const std::string& path, std::chrono::seconds ago) {
  // Counted back from the real clock, because the times of files are wall-clock times.
  auto when = std::chrono::system_clock::now() - ago;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // utimensat wants seconds and the nanoseconds left over: 1500000000 ns become {1, 500000000}.
  // The first entry is the access time and the second the modification time; both get the same
  // value.
  timespec ts[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  // ASSERT needs a function that returns void, and on failure it leaves this helper alone; the
  // caller goes on, with the failure recorded.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A folder as the program leaves it behind: private, with an engine file, and the marker when
// `markerAge` is given. The folder's own time is set last to `dirAge` ago.
std::string makeWorkspace(const std::string& dir, std::optional<std::chrono::seconds> markerAge,
                          std::chrono::seconds dirAge = std::chrono::seconds(0)) {
  fsys::create_directories(dir + "/engine");
  std::ofstream(dir + "/engine/ffmpeg") << "x";
  if (markerAge) {
    // Opening the stream is what creates the empty marker. It is closed again at the end of the
    // statement, so no process holds it, just as after a maker that has gone.
    std::ofstream(dir + "/brevona-temp.marker").flush();
    age(dir + "/brevona-temp.marker", *markerAge);
  }
  // Set explicitly, because the mode given at creation depends on the umask, and a folder that is
  // not private would be left alone for that reason instead of the one under test.
  fsys::permissions(dir, fsys::perms::owner_all);
  // Has to come after the files are made, since each new entry in the folder sets its modification
  // time to now.
  age(dir, dirAge);
  return dir;
}

// Builds folders that must go and others that must stay side by side, runs the clean-up once and
// compares the whole listing. Each one that stays differs from a removable one in some respect: a
// living holder, a missing marker, another name, a wider mode, another owner, or being a file or a
// link.
TEST_F(StartupTest, CleanStaleRemovesWhatNoRunningProcessHolds) {
  const auto h = [](int hours) { return std::chrono::seconds(std::chrono::hours(hours)); };
  // Left by processes that are gone: removed, whatever the age of a marker.
  makeWorkspace(tmp_ + "/Brevona-13", h(13));
  makeWorkspace(tmp_ + "/Brevona-11", h(11));
  makeWorkspace(tmp_ + "/Brevona-job-7", h(0));
  makeWorkspace(tmp_ + "/Brevona-hevctest-8", h(0));
  // In use, or not ours to take.
  auto inUse = makePrivateDir(tmp_, "Brevona-");
  ASSERT_TRUE(inUse) << inUse.error().message;
  // Far older than the markers of the folders that are removed, so nothing but the hold can be
  // what keeps this one.
  age(joinPath(inUse->path(), "brevona-temp.marker"), h(1000));
  makeWorkspace(tmp_ + "/Brevona-job-10", std::nullopt, h(11)); // perhaps still being made
  // A user's own folder of our name and mode, long untouched, but without the marker.
  fsys::create_directories(tmp_ + "/Brevona-9/holiday");
  std::ofstream(tmp_ + "/Brevona-9/holiday/notes.txt") << "mine";
  fsys::permissions(tmp_ + "/Brevona-9", fsys::perms::owner_all);
  age(tmp_ + "/Brevona-9", h(13));
  makeWorkspace(tmp_ + "/Brevona-job-9", std::nullopt, h(1000));
  makeWorkspace(tmp_ + "/Other-13", h(13));
  makeWorkspace(tmp_ + "/Brevona-photos", std::nullopt, h(1000)); // not a name we make
  makeWorkspace(tmp_ + "/Brevona-20", h(13));
  fsys::permissions(tmp_ + "/Brevona-20", fsys::perms::group_read | fsys::perms::others_read,
                    fsys::perm_options::add); // not private: someone else's doing
  std::ofstream(tmp_ + "/Brevona-x") << "a file";
  // Unlike Brevona-x this has a number like the removable folders, so here it is being a plain
  // file that has to keep it.
  std::ofstream(tmp_ + "/Brevona-21") << "a file";
  age(tmp_ + "/Brevona-21", h(1000));
  makeWorkspace(tmp_ + "/linked", h(13));
  // The link has a fitting name, and its target would pass for a leftover if it had that name.
  // Neither may go: not the link, and not the contents behind it.
  fsys::create_directory_symlink(tmp_ + "/linked", tmp_ + "/Brevona-22");
  std::vector<std::string> stays = {fsys::path(inUse->path()).filename(),
                                    "Brevona-20",
                                    "Brevona-9",
                                    "Brevona-21",
                                    "Brevona-22",
                                    "Brevona-job-10",
                                    "Brevona-job-9",
                                    "Brevona-photos",
                                    "Brevona-x",
                                    "Other-13",
                                    "linked"};
  // Handing a folder to another user takes root, so this case joins the list of expected names
  // only then.
  if (::geteuid() == 0) {
    makeWorkspace(tmp_ + "/Brevona-23", h(13));
    ASSERT_EQ(::chown((tmp_ + "/Brevona-23").c_str(), 65534, 65534), 0);
    stays.push_back("Brevona-23");
  } // without root another user's folder cannot be made; the other cases still run
  // The folder in use has a name that is not known beforehand, so the list is sorted here to match
  // the order of entries().
  std::sort(stays.begin(), stays.end());

  cleanStale();
  // Of the names made above, Brevona-13, Brevona-11, Brevona-job-7 and Brevona-hevctest-8 must be
  // missing.
  EXPECT_EQ(entries(), stays);
  // The listing shows that the folder "linked" still exists; these two checks show that it was not
  // emptied through Brevona-22.
  EXPECT_TRUE(fsys::exists(tmp_ + "/linked/brevona-temp.marker"));
  EXPECT_TRUE(fsys::exists(tmp_ + "/linked/engine/ffmpeg"));
  EXPECT_TRUE(fsys::exists(joinPath(inUse->path(), "brevona-temp.marker")));
  EXPECT_EQ(readFile(tmp_ + "/Brevona-9/holiday/notes.txt"), "mine");

  // Once its maker lets go, the next clean-up takes it.
  const std::string released = inUse->path();
  *inUse = PrivateDir();
  cleanStale();
  EXPECT_FALSE(fsys::exists(released));
}

// Uses a real second process, since a kill runs no destructors: the folder stays behind, and what
// is tested is that the hold ends with the process.
TEST_F(StartupTest, FoldersOfAKilledProcessGoWithTheNextCleanUp) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) { // makes a job folder and keeps it until it is killed
    ::close(pipeFds[0]);
    // The child inherits TMPDIR from the fixture, so its folder lands in tmp_, where the parent's
    // clean-up looks.
    auto dir = makePrivateDir(tempDir(), "Brevona-job-");
    // If the folder could not be made, the path is empty and just its final zero byte is sent. The
    // parent then reads one byte, and its check for more than one fails instead of going on with
    // an empty name.
    const std::string path = dir ? dir->path() : std::string();
    // _exit, not exit: the child is a copy of the test program and must not run its exit handlers
    // or go on with its tests.
    if (::write(pipeFds[1], path.c_str(), path.size() + 1) < 0) ::_exit(1);
    // Never left, so dir is not destroyed and the folder stays held until the signal ends the
    // process. pause returns after a handled signal, hence the loop.
    for (;;)
      ::pause();
  }
  ::close(pipeFds[1]);
  // Zeroed, and read with one byte to spare, so the text is terminated in any case.
  char buf[4096] = {};
  ASSERT_GT(::read(pipeFds[0], buf, sizeof buf - 1), 1);
  ::close(pipeFds[0]);
  const std::string path = buf;
  // The marker looks long abandoned, so the folder can survive the first clean-up just because its
  // maker is alive.
  age(joinPath(path, "brevona-temp.marker"), std::chrono::hours(1000));

  cleanStale();
  EXPECT_TRUE(fsys::exists(path)) << "its maker still runs";

  ::kill(child, SIGKILL);
  int status = 0;
  // Waits until the process has really ended. kill returns earlier, and a clean-up in between
  // could still find the folder held.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  cleanStale();
  EXPECT_FALSE(fsys::exists(path));
  EXPECT_TRUE(entries().empty());
}

TEST_F(StartupTest, AWorkspaceInUseOutlivesAnotherStartsCleanUp) {
  Recorder rec;
  // The second start runs completely inside the first one's window, so the first workspace is in
  // use all the while.
  rec.inWindow = [&](const Tools& tools, const std::string& ws) {
    // A second start twelve hours later, while this one still runs.
    age(joinPath(ws, "brevona-temp.marker"), std::chrono::hours(13));
    Recorder second;
    second.windowResult = true;
    EXPECT_EQ(second.run({"brevona"}), 0);
    EXPECT_TRUE(fsys::exists(tools.FFmpeg));
    EXPECT_TRUE(fsys::exists(tools.FFprobe));
    // Shows two things at once: the first workspace is still there, and the second start has
    // removed its own.
    EXPECT_EQ(entries(), std::vector<std::string>{fsys::path(ws).filename()});
  };
  EXPECT_EQ(rec.run({"brevona"}), 0);
  EXPECT_EQ(rec.windows, 1);
  EXPECT_TRUE(entries().empty());
}

TEST_F(StartupTest, ATemporaryFolderOthersCanChangeIsRefused) {
  struct Case {
    std::string name;
    fsys::perms mode;
    std::string reason;   // empty: accepted
    std::string way = {}; // TMPDIR is the folder, "below" it (a private folder inside it), or a
                          // "link" in it to a private folder elsewhere
  } cases[] = {
      {"open", fsys::perms::all, "it is writable by every user and has no sticky bit"},
      {"open-above", fsys::perms::all, "it is writable by every user and has no sticky bit",
       "below"},
      {"open-with-link", fsys::perms::all, "it is writable by every user and has no sticky bit",
       "link"},
      // A relative TMPDIR through a link in it, and a link elsewhere that leads through one.
      {"open-relative", fsys::perms::all, "it is writable by every user and has no sticky bit",
       "relative"},
      {"open-via", fsys::perms::all, "it is writable by every user and has no sticky bit", "via"},
      {"sticky", fsys::perms::all | fsys::perms::sticky_bit, ""},
      {"sticky-relative", fsys::perms::all | fsys::perms::sticky_bit, "", "relative"},
      {"sticky-with-link", fsys::perms::all | fsys::perms::sticky_bit, "", "link"},
      {"private", fsys::perms::owner_all, ""},
      {"readable",
       fsys::perms::owner_all | fsys::perms::group_read | fsys::perms::others_read |
           fsys::perms::others_exec | fsys::perms::group_exec,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = joinPath(tmp_, c.name);
    fsys::create_directory(dir);
    // Set after the folder is made, because the umask would take bits such as write for others
    // away from a mode given at creation.
    fsys::permissions(dir, c.mode);
    std::string tmpdir = dir;
    // The folder handed over is private itself, and the open one is its parent: the whole path
    // counts, not just its last part.
    if (c.way == "below") {
      tmpdir = joinPath(dir, "mine");
      fsys::create_directory(tmpdir);
      fsys::permissions(tmpdir, fsys::perms::owner_all);
    } else if (c.way == "link" || c.way == "relative" || c.way == "via") {
      // The target lies beside the open folder and is private, so the link's place in a folder
      // that others can write to is the sole reason to refuse it.
      const std::string target = dir + "-target";
      fsys::create_directory(target);
      fsys::permissions(target, fsys::perms::owner_all);
      tmpdir = joinPath(dir, "mine");
      fsys::create_directory_symlink(target, tmpdir);
    }
    std::string given = tmpdir;
    if (c.way == "relative") {
      // Relative to tmp_, which is made the current folder before the runs.
      given = c.name + "/mine";
    } else if (c.way == "via") {
      // Two links in a row: open-via-mine/tmp leads to open-via/mine, and that one to
      // open-via-target. Both ends are private; the open folder is met only in the middle, when
      // the first link is followed.
      const std::string mine = dir + "-mine";
      fsys::create_directory(mine);
      fsys::permissions(mine, fsys::perms::owner_all);
      given = joinPath(mine, "tmp");
      fsys::create_directory_symlink(tmpdir, given);
    }
    // The current folder belongs to the whole process, so it is put back after each case; other
    // tests build their expected paths from it.
    const auto cwd = fsys::current_path();
    fsys::current_path(tmp_);
    ::setenv("TMPDIR", given.c_str(), 1);
    for (bool test : {false, true}) {
      Recorder rec;
      rec.run(test ? std::vector<std::string>{"brevona", "--test", "a.mp4", "5", "out"}
                   : std::vector<std::string>{"brevona"});
      // The message names the folder that is open to others, not the TMPDIR that was given. For
      // "below" that is the parent, for "via" the folder in the middle of the chain.
      const std::string text = "Cannot create a temporary folder: " + dir +
                               " can be changed by other users (" + c.reason +
                               "); set TMPDIR to a folder of your own";
      if (c.reason.empty()) {
        EXPECT_TRUE(rec.messages.empty());
        EXPECT_FALSE(rec.testStartFailure);
      } else if (test) {
        EXPECT_EQ(rec.testStartFailure, text);
        EXPECT_TRUE(rec.messages.empty());
      } else {
        EXPECT_EQ(rec.messages, std::vector<std::string>{text});
        EXPECT_EQ(rec.windows, 0);
      }
      // For a refused folder this means nothing was made; for an accepted one, that the workspace
      // was removed again. Where tmpdir is a link, the target is looked at.
      EXPECT_TRUE(fsys::is_empty(tmpdir)) << "nothing is made in it, nothing left";
    }
    fsys::current_path(cwd);
  }
  if (::geteuid() == 0) { // only root can hand a folder to another user or group
    const std::string theirs = joinPath(tmp_, "theirs");
    const std::string group = joinPath(tmp_, "group");
    fsys::create_directory(theirs);
    fsys::create_directory(group);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    // The owner stays root, the user of this run, so the group's write permission is what is left
    // to object to.
    ASSERT_EQ(::chown(group.c_str(), 0, 65534), 0);
    fsys::permissions(group, fsys::perms::owner_all | fsys::perms::group_all);
    for (const auto& [dir, why] : {std::pair{theirs, "it belongs to the user with id 65534"},
                                   {group, "it is writable by its group and has no sticky bit"}}) {
      // Asked directly instead of through a start, as the reason is the same one that a start
      // would put into its message.
      auto st = checkSharedFolder(dir);
      ASSERT_FALSE(st) << dir;
      EXPECT_EQ(st.error().message, dir + " can be changed by other users (" + why +
                                        "); set TMPDIR to a folder of your own");
    }
  }
}

TEST_F(StartupTest, TheEngineIsWrittenOnlyIntoAPrivateWorkspaceOfOurs) {
  // The file that the planted ffmpeg link leads to. Its text is compared at the end, to show that
  // nothing was written through the link.
  const std::string target = joinPath(tmp_, "target");
  std::ofstream(target) << "not to be touched";
  const std::string privateDir = joinPath(tmp_, "private");
  fsys::create_directory(privateDir);
  fsys::permissions(privateDir, fsys::perms::owner_all);
  struct Case {
    std::string name;
    std::function<std::string()> make; // returns the workspace path
    std::string error;
  } cases[] = {
      {"link",
       [&] {
         // The folder behind the link would be accepted under its own name, so it is the link
         // itself that is refused.
         fsys::create_directory_symlink(privateDir, joinPath(tmp_, "ws-link"));
         return joinPath(tmp_, "ws-link");
       },
       joinPath(tmp_, "ws-link") + " is a symbolic link, not a private folder of this user"},
      {"open to others",
       [&] {
         // Mode 0750: others cannot write to it, yet being readable by the group is enough for a
         // refusal.
         fsys::create_directory(joinPath(tmp_, "ws-open"));
         fsys::permissions(joinPath(tmp_, "ws-open"), fsys::perms::owner_all |
                                                          fsys::perms::group_read |
                                                          fsys::perms::group_exec);
         return joinPath(tmp_, "ws-open");
       },
       joinPath(tmp_, "ws-open") + " is not a private folder of this user"},
      {"planted engine folder",
       [&] {
         const std::string ws = joinPath(tmp_, "ws-planted");
         fsys::create_directory(ws);
         fsys::permissions(ws, fsys::perms::owner_all);
         // Here the workspace is in order and the step below it is not: the engine folder is
         // checked on its own as well.
         fsys::create_directory_symlink(privateDir, joinPath(ws, "engine"));
         return ws;
       },
       joinPath(tmp_, "ws-planted/engine") +
           " is a symbolic link, not a private folder of this user"},
      {"planted program",
       [&] {
         const std::string ws = joinPath(tmp_, "ws-program");
         fsys::create_directories(joinPath(ws, "engine"));
         fsys::permissions(ws, fsys::perms::owner_all);
         fsys::permissions(joinPath(ws, "engine"), fsys::perms::owner_all);
         // Both folders pass, so the refusal comes from opening the file. "File exists" is the
         // error for creating a file exclusively where a name is already taken, and a symbolic
         // link counts as one.
         fsys::create_symlink(target, joinPath(ws, "engine/ffmpeg"));
         return ws;
       },
       "open " + joinPath(tmp_, "ws-program/engine/ffmpeg") + ": File exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // make() runs here, case by case, and not when the table is built.
    auto tools = prepareEngine(c.make(), {gzipOf(kFfmpeg), gzipOf(kFfprobe)});
    ASSERT_FALSE(tools);
    EXPECT_EQ(tools.error().message, c.error);
  }
  EXPECT_EQ(readFile(target), "not to be touched");
  EXPECT_TRUE(fsys::is_empty(privateDir));
}

// The engine's path is looked up again at every start; a link on it that changes after the
// check must not change what runs.
TEST_F(StartupTest, TheEngineRunsAsWrittenWhateverItsPathNamesLater) {
  // Two trees with the same layout, reached through the link "via". The genuine one has just ws,
  // because prepareEngine makes the engine folder itself; the other one comes with an engine
  // folder for the planted scripts.
  const std::string genuine = joinPath(tmp_, "genuine"), other = joinPath(tmp_, "other");
  const std::string via = joinPath(tmp_, "via");
  for (const auto& d : {genuine + "/ws", other + "/ws/engine"}) {
    fsys::create_directories(d);
    // Goes up from the innermost folder and stops before tmp_, so other/ws/engine, other/ws and
    // other all become private and no mode gets in the way of the test.
    for (fsys::path p = d; p != fsys::path(tmp_); p = p.parent_path())
      fsys::permissions(p, fsys::perms::owner_all);
  }
  for (const char* name : {"ffmpeg", "ffprobe"}) {
    const std::string planted = other + "/ws/engine/" + name;
    std::ofstream(planted) << "#!/bin/sh\necho planted\n";
    fsys::permissions(planted, fsys::perms::owner_all);
  }
  fsys::create_directory_symlink(genuine, via);
  auto tools = prepareEngine(via + "/ws", {gzipOf(kFfmpeg), gzipOf(kFfprobe)});
  ASSERT_TRUE(tools) << tools.error().message;

  // From here on the same path leads to the planted scripts: running it by name would print
  // "planted".
  fsys::remove(via);
  fsys::create_directory_symlink(other, via);
  for (const auto& [program, says] :
       {std::pair{tools->FFmpeg, "ffmpeg\n"}, {tools->FFprobe, "ffprobe\n"}}) {
    ProcessSpec cmd;
    // The path goes in first, so that Prepare has it when it readies the command.
    cmd.program = program;
    tools->Prepare(cmd);
    std::string out, err;
    const auto r = runProcessCapture(cmd, {}, out, err);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->ok()) << err;
    // The output tells which file ran: the script unpacked by prepareEngine, not the one its path
    // now names.
    EXPECT_EQ(out, says);
  }
}

// A temporary folder on a file system mounted noexec (as root a small one is mounted; otherwise a
// stand-in engine whose interpreter may not run gives the same refusal) is told at the start.
TEST_F(StartupTest, ATemporaryFolderThatRunsNoProgramsIsToldAtTheStart) {
  std::string folder = joinPath(tmp_, "noexec");
  fsys::create_directory(folder);
  Recorder rec;
  const bool mounted =
      ::geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOEXEC, "size=16m") == 0;
  struct Unmount {
    bool on;
    std::string at;
    // Done in a destructor because a failed ASSERT leaves the test early. It runs before TearDown,
    // which could not remove a folder that is still a mount point.
    ~Unmount() {
      if (on) {
        EXPECT_EQ(::umount(at.c_str()), 0);
      }
    }
  } unmount{mounted, folder};
  if (!mounted) {
    const std::string blocked = joinPath(tmp_, "not-a-program");
    std::ofstream(blocked) << "#!/bin/sh\n";
    // Readable but not executable for anyone. Starting a script whose interpreter has no execute
    // permission fails with "Permission denied", for root too, which is the same error that a
    // noexec mount gives.
    fsys::permissions(blocked, fsys::perms::owner_read | fsys::perms::owner_write);
    rec.ffprobeGz = gzipOf("#!" + blocked + "\n");
    fsys::permissions(folder, fsys::perms::owner_all);
  }
  ::setenv("TMPDIR", folder.c_str(), 1);
  EXPECT_EQ(rec.run({"brevona"}), 0);
  EXPECT_EQ(rec.windows, 0);
  ASSERT_EQ(rec.messages.size(), 1u);
  // The workspace's full name is not known beforehand, so the text is checked in parts around it.
  const std::string& text = rec.messages[0];
  EXPECT_TRUE(text.starts_with("The temporary folder " + folder +
                               " does not allow programs to run (" + folder + "/Brevona-"))
      << text;
  EXPECT_NE(text.find("/engine/ffprobe: Permission denied). Choose another folder of your own "
                      "with the TMPDIR environment variable, for example: "
                      "TMPDIR=$HOME/.cache brevona"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("TMPDIR=$HOME/.cache brevona")) << text;

  Recorder shrink = rec;
  shrink.messages.clear();
  EXPECT_EQ(shrink.run({"brevona", "shrink", "a.mp4"}), kExitFailed);
  EXPECT_FALSE(shrink.shrinkArgs) << "no job starts";
  EXPECT_TRUE(shrink.stderrText.starts_with("brevona: The temporary folder " + folder))
      << shrink.stderrText;
  EXPECT_TRUE(fsys::is_empty(folder)) << "the workspace is removed";
}

TEST(HideChildTest, LowPriorityNoInputAndQuietEncoder) {
  ProcessSpec cmd;
  // SVT_LOG is already set, to another value: it must be overwritten in its place and not added a
  // second time, and the unrelated variable must stay as it is.
  cmd.env = {{"A", "1"}, {"SVT_LOG", "4"}};
  hideChild(cmd);
  EXPECT_EQ(cmd.niceness, 10);
  EXPECT_TRUE(cmd.stdinFromDevNull);
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(cmd.env, (Env{{"A", "1"}, {"SVT_LOG", "1"}}));
}

} // namespace
} // namespace brevona
