// SIGTERM, SIGINT and SIGHUP sent to the built program while an encode runs, in the test mode and
// in the terminal command, and a broken pipe on the terminal command's output: the program ends
// soon by its own way out, no engine process is left, and its temporary folder is empty.

#include "program_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brevona {
namespace {

namespace fsys = std::filesystem;
using namespace testing;

// A short clip for the whole suite, and a private temporary folder for each run of the program.
class ProgramRun : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    auto d = makeUniqueDir(tempDir(), "signal-test-");
    ASSERT_TRUE(d);
    dir_ = new std::string(*d);
    ASSERT_EQ(runCommand(fractalClip(clip(), 2, false)), 0);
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

  static std::string* dir_;
  std::string tmp_;
  pid_t pid_ = -1;
};

std::string* ProgramRun::dir_ = nullptr;

class SignalTest : public ProgramRun, public ::testing::WithParamInterface<int> {
protected:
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

  int status_ = -1;
};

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

// `brevona shrink A B | head -1`: the first file's line is the last one read. The write of the
// next line meets a broken pipe, which stops the run as a signal does, with its folders removed.
using BrokenPipeTest = ProgramRun;

TEST_F(BrokenPipeTest, AReaderOfTheOutputThatHasGoneStopsTheTerminalCommandCleanly) {
  const std::string out = tmp_ + "-out";
  pid_ = startWithGoneReader(
      {BREVONA_TEST_PROGRAM, "shrink", clip(), clip(), "--size", "0,1", "--out", out},
      headlessEnv(tmp_), tmp_ + ".err");
  ASSERT_GT(pid_, 0);
  const int status = waitExit(pid_);
  pid_ = -1;
  EXPECT_EQ(status, 128 + SIGPIPE) << readAll(tmp_ + ".err");
  EXPECT_TRUE(fsys::is_empty(tmp_)) << "the temporary folder holds what the run left";
  EXPECT_FALSE(engineProcessRuns(tmp_));
  // The first file was saved before its line found no reader; the second was not done.
  std::size_t saved = 0;
  for ([[maybe_unused]] const auto& e : fsys::directory_iterator(out))
    ++saved;
  EXPECT_EQ(saved, 1u);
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
