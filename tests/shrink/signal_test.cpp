// SIGTERM, SIGINT and SIGHUP sent to the built program while an encode runs, in the test mode and
// in the terminal command: the program ends soon by its own way out, no engine process is left,
// and its temporary folder is empty.

#include "program_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brevona {
namespace {

namespace fsys = std::filesystem;
using namespace testing;

class SignalTest : public ::testing::TestWithParam<int> {
protected:
  static void SetUpTestSuite() {
    auto d = makeUniqueDir(tempDir(), "signal-test-");
    ASSERT_TRUE(d);
    dir_ = new std::string(*d);
    ASSERT_EQ(runQuiet({BREVONA_TEST_FFMPEG, "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                        "mandelbrot=size=320x180:rate=25,trim=duration=2,format=yuv420p", "-c:v",
                        "libx264", "-preset", "ultrafast", "-crf", "4", clip()}),
              0);
  }
  static void TearDownTestSuite() {
    (void)removeAll(*dir_);
    delete dir_;
  }
  void SetUp() override {
    tmp_ = makeUniqueDir(*dir_, "tmp-").value_or("");
    ASSERT_FALSE(tmp_.empty());
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)waitExit(pid_);
    }
    (void)removeAll(tmp_);
    (void)removeAll(tmp_ + ".out");
    (void)removeAll(tmp_ + ".err");
  }

  static std::string clip() { return joinPath(*dir_, "clip.mp4"); }

  // Starts `words`, waits until the program runs an engine process of its own, sends the signal
  // and returns the exit status; the time to the end is bounded by a generous ceiling.
  int stopMidEncode(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {BREVONA_TEST_PROGRAM};
    argv.insert(argv.end(), words.begin(), words.end());
    pid_ = startToFiles(argv, headlessEnv(tmp_), tmp_ + ".out", tmp_ + ".err");
    if (pid_ <= 0) {
      ADD_FAILURE() << "the program did not start";
      return -1;
    }
    const pid_t pid = pid_;
    // Past the analysis: the encoder runs.
    if (!waitFor([&] { return engineProcessRuns(tmp_, pid, "/engine/ffmpeg"); },
                 std::chrono::seconds(60))) {
      ADD_FAILURE() << "no encode started";
      return -1;
    }
    ::kill(pid, GetParam());
    const bool ended = waitFor(
        [&] {
          int status = 0;
          const pid_t r = ::waitpid(pid, &status, WNOHANG);
          if (r == pid) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
            return true;
          }
          return false;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(ended) << "the program did not end within 5 s of the signal";
    EXPECT_FALSE(engineProcessRuns(tmp_)) << "an engine process outlived the program";
    EXPECT_TRUE(fsys::is_empty(tmp_)) << "the program left something in its temporary folder";
    return ended ? status_ : -1;
  }

  static std::string* dir_;
  std::string tmp_;
  pid_t pid_ = -1;
  int status_ = -1;
};

std::string* SignalTest::dir_ = nullptr;

TEST_P(SignalTest, TestModeEndsCleanly) {
  const std::string out = tmp_ + "-report";
  EXPECT_EQ(stopMidEncode({"--test", clip(), "0,1", out}), 0);
  const std::string report = readAll(joinPath(out, "Brevona_test_report.txt"));
  EXPECT_NE(report.find("RESULT: ERROR "), std::string::npos) << report;
  (void)removeAll(out);
}

TEST_P(SignalTest, TerminalCommandEndsCleanlyWithTheSignalsStatus) {
  const std::string out = tmp_ + "-out";
  EXPECT_EQ(stopMidEncode({"shrink", clip(), clip(), "--size", "0,1", "--out", out}),
            128 + GetParam());
  const std::string result = readAll(tmp_ + ".out");
  EXPECT_EQ(result, clip() + ": cancelled\n2 files: 0 saved, 0 already small enough, 0 failed, "
                             "cancelled, 1 not started\n");
  EXPECT_TRUE(!fsys::exists(out) || fsys::is_empty(out)) << "nothing is saved";
  (void)removeAll(out);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param == SIGTERM  ? "SIGTERM"
                                              : p.param == SIGINT ? "SIGINT"
                                                                  : "SIGHUP");
                         });

} // namespace
} // namespace brevona
