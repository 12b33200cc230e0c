// The start-up sequence with stand-in engine images, window and message box; stale workspaces.

#include "app/startup.h"
#include "common/fs.h"
#include "gz_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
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
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) savedTmp_ = old;
    auto d = makeUniqueDir(tempDir(), "startup-test-");
    ASSERT_TRUE(d) << d.error().message;
    tmp_ = *d;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (savedTmp_) ::setenv("TMPDIR", savedTmp_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    (void)removeAll(tmp_);
  }

  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fsys::directory_iterator(tmp_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string tmp_;
  std::optional<std::string> savedTmp_;
};

// Records what the sequence did with its environment.
struct Recorder {
  std::vector<unsigned char> ffmpegGz = gzipOf(kFfmpeg);
  std::vector<unsigned char> ffprobeGz = gzipOf(kFfprobe);
  std::vector<std::string> messages;
  int windows = 0;
  bool windowResult = true;
  std::optional<std::vector<std::string>> testArgs;
  std::function<void(const Tools&, const std::string&)> inWindow;

  int run(std::vector<std::string> args) {
    StartupEnv env;
    env.images = {ffmpegGz, ffprobeGz};
    env.showError = [this](const std::string& t) { messages.push_back(t); };
    env.runWindow = [this](const Tools& tools, const std::string& ws) {
      ++windows;
      if (inWindow) inWindow(tools, ws);
      return windowResult;
    };
    env.runTest = [this](const Tools&, const std::string& src, const std::string& size,
                         const std::string& out, const std::string& label) {
      testArgs = std::vector<std::string>{src, size, out, label};
    };
    return runStartup(args, env);
  }
};

TEST_F(StartupTest, WindowRunsInAPreparedWorkspaceThatIsRemovedAfterwards) {
  Recorder rec;
  std::string seen;
  rec.inWindow = [&](const Tools& tools, const std::string& ws) {
    seen = ws;
    EXPECT_EQ(fsys::path(ws).parent_path(), fsys::path(tmp_));
    EXPECT_TRUE(fsys::path(ws).filename().string().starts_with("Brevona-"));
    struct stat st {};
    ASSERT_EQ(::lstat(ws.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fsys::is_regular_file(joinPath(ws, "brevona-temp.marker")));
    EXPECT_EQ(tools.FFmpeg, ws + "/engine/ffmpeg");
    EXPECT_EQ(tools.FFprobe, ws + "/engine/ffprobe");
    EXPECT_EQ(readFile(tools.FFmpeg), kFfmpeg);
    EXPECT_EQ(readFile(tools.FFprobe), kFfprobe);
    EXPECT_EQ(::access(tools.FFmpeg.c_str(), X_OK), 0);
    EXPECT_TRUE(tools.Encoder.empty());
    ASSERT_TRUE(tools.Prepare);
    ProcessSpec cmd;
    tools.Prepare(cmd);
    EXPECT_EQ(cmd.niceness, 10);
  };
  EXPECT_EQ(rec.run({"brevona"}), 0);
  EXPECT_EQ(rec.windows, 1);
  EXPECT_TRUE(rec.messages.empty());
  EXPECT_FALSE(seen.empty());
  EXPECT_TRUE(entries().empty());
}

TEST_F(StartupTest, WindowThatCannotBeMadeShowsTheWebViewMessage) {
  Recorder rec;
  rec.windowResult = false;
  EXPECT_EQ(rec.run({"brevona"}), 0);
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0],
            "Brevona needs a graphical desktop with the WebKitGTK web view.\n\n"
            "It could not be started on this computer. Install WebKitGTK 4.1 with your "
            "distribution's package manager, or read more at:\nhttps://webkitgtk.org/");
  EXPECT_TRUE(entries().empty());
}

TEST_F(StartupTest, CorruptEncoderImageStopsTheStartAndLeavesNoWorkspace) {
  Recorder rec;
  rec.ffmpegGz = {'M', 'Z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  rec.ffprobeGz = {'n', 'o', 't', ' ', 'g', 'z', 'i', 'p'}; // would fail differently if tried
  EXPECT_EQ(rec.run({"brevona", "--test", "a.mp4", "5", "out"}), 0);
  EXPECT_EQ(rec.messages, std::vector<std::string>{"Cannot prepare the video engine: "
                                                   "incorrect header check"});
  EXPECT_EQ(rec.windows, 0);
  EXPECT_FALSE(rec.testArgs);
  EXPECT_TRUE(entries().empty());
}

TEST_F(StartupTest, AnalyserIsNotWrittenWhenTheEncoderFails) {
  auto ws = makeUniqueDir(tmp_, "ws-");
  ASSERT_TRUE(ws);
  auto ffmpegGz = gzipOf(kFfmpeg);
  ffmpegGz[ffmpegGz.size() - 8] ^= 0xff; // the trailer's CRC-32: fails after the file is written
  auto ffprobeGz = gzipOf(kFfprobe);
  auto tools = prepareEngine(*ws, {ffmpegGz, ffprobeGz});
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error().message, "incorrect data check");
  EXPECT_TRUE(fsys::exists(*ws + "/engine/ffmpeg"));
  EXPECT_FALSE(fsys::exists(*ws + "/engine/ffprobe"));
}

TEST_F(StartupTest, WorkspaceThatCannotBeMadeIsReported) {
  std::ofstream(joinPath(tmp_, "file")) << "in the way";
  struct Case {
    std::string tmpdir;
    std::string reason;
  } cases[] = {
      {joinPath(tmp_, "file/x"), "Not a directory"},    // fails for root as well
      {joinPath(tmp_, "missing/x"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
    Recorder rec;
    EXPECT_EQ(rec.run({"brevona"}), 0);
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_TRUE(rec.messages[0].starts_with("Cannot create a temporary folder: "));
    EXPECT_TRUE(rec.messages[0].ends_with(": " + c.reason)) << rec.messages[0];
    EXPECT_EQ(rec.windows, 0);
  }
}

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
    EXPECT_EQ(rec.run(c.args), 0);
    EXPECT_EQ(rec.testArgs, c.test);
    EXPECT_EQ(rec.windows, c.test ? 0 : 1);
    EXPECT_TRUE(entries().empty());
  }
}

// Sets the modification time of `path` (not following a link) to `age` ago.
void age(const std::string& path, std::chrono::seconds ago) {
  auto when = std::chrono::system_clock::now() - ago;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec ts[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string makeWorkspace(const std::string& dir, std::optional<std::chrono::seconds> markerAge) {
  fsys::create_directories(dir + "/engine");
  std::ofstream(dir + "/engine/ffmpeg") << "x";
  if (markerAge) {
    std::ofstream(dir + "/brevona-temp.marker").flush();
    age(dir + "/brevona-temp.marker", *markerAge);
  }
  return dir;
}

TEST_F(StartupTest, CleanStaleRemovesOnlyOwnOldWorkspaces) {
  const auto h = [](int hours) { return std::chrono::seconds(std::chrono::hours(hours)); };
  makeWorkspace(tmp_ + "/Brevona-13h", h(13));
  makeWorkspace(tmp_ + "/Brevona-11h", h(11));
  makeWorkspace(tmp_ + "/Brevona-job-7", std::nullopt);
  age(tmp_ + "/Brevona-job-7", h(1000));
  makeWorkspace(tmp_ + "/Other-13h", h(13));
  std::ofstream(tmp_ + "/Brevona-x") << "a file";
  age(tmp_ + "/Brevona-x", h(1000));
  makeWorkspace(tmp_ + "/linked", h(13));
  fsys::create_directory_symlink(tmp_ + "/linked", tmp_ + "/Brevona-link");
  std::vector<std::string> stays = {"Brevona-11h", "Brevona-job-7", "Brevona-link",
                                    "Brevona-x",   "Other-13h",     "linked"};
  if (::geteuid() == 0) {
    makeWorkspace(tmp_ + "/Brevona-nobody", h(13));
    ASSERT_EQ(::chown((tmp_ + "/Brevona-nobody").c_str(), 65534, 65534), 0);
    stays.push_back("Brevona-nobody");
  } // without root another user's folder cannot be made; the other cases still run
  std::sort(stays.begin(), stays.end());

  cleanStale();
  EXPECT_EQ(entries(), stays);
  EXPECT_TRUE(fsys::exists(tmp_ + "/linked/brevona-temp.marker"));
  EXPECT_TRUE(fsys::exists(tmp_ + "/linked/engine/ffmpeg"));
}

TEST(MarkerAgeTest, MoreThanTwelveHoursIsStale) {
  const auto now = std::chrono::system_clock::now();
  struct Case {
    std::chrono::system_clock::duration age;
    bool stale;
  } cases[] = {
      {12h, false},  {12h + 1ns, true}, {12h - 1s, false}, {13h, true},
      {-1h, false}, // a marker from the future (clock changes) is not stale
  };
  for (const auto& c : cases)
    EXPECT_EQ(markerIsStale(now - c.age, now), c.stale) << c.age.count();
}

TEST(HideChildTest, LowPriorityNoInputAndQuietEncoder) {
  ProcessSpec cmd;
  cmd.env = {{"A", "1"}, {"SVT_LOG", "4"}};
  hideChild(cmd);
  EXPECT_EQ(cmd.niceness, 10);
  EXPECT_TRUE(cmd.stdinFromDevNull);
  using Env = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(cmd.env, (Env{{"A", "1"}, {"SVT_LOG", "1"}}));
}

} // namespace
} // namespace brevona
