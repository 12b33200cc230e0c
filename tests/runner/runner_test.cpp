#include "engine/runner.h"

#include "i18n/catalog.h"
#include "tests/process/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace brevona {
namespace {

using testing::TempDir;

struct RunResult {
  Status status;
  std::vector<double> calls;
  std::string log;
};

RunResult runStandIn(const std::vector<std::string>& steps, double expectedSeconds = 120,
                     const Context& ctx = {},
                     const Tools& tools = Tools{BREVONA_STAND_IN, "", {}, ""}) {
  RunResult r;
  StringLog log;
  r.status = run(tools, ctx, expectedSeconds, steps, log, [&](double f) { r.calls.push_back(f); });
  r.log = log.text();
  return r;
}

TEST(RunnerTest, ProgressFractionsFromTheReport) {
  struct Case {
    const char* report;
    double expected;
    std::vector<double> calls; // before the final 1
  } cases[] = {
      {"out_time_us=30000000\n", 120, {0.25}},
      {"out_time_ms=30000000\n", 120, {0.25}},
      {"out_time_us=30000000\r\nout_time_ms=30000000\r\n", 120, {0.25, 0.25}},
      {"out_time=00:00:30.000000\nprogress=continue\nframe=12\nspeed=1.5x\n", 120, {}},
      {"out_time_us=N/A\n", 120, {0}},
      // Mid-encode N/A, as ffmpeg 7 writes it, and a report that goes back hold what was reached.
      {"out_time_us=60000000\nout_time_us=N/A\nout_time_us=90000000\n", 120, {0.5, 0.5, 0.75}},
      {"out_time_us=60000000\nout_time_us=30000000\n", 120, {0.5, 0.5}},
      {"out_time_us=-5000\n", 120, {}},
      {"out_time_us=500000000\n", 120, {1}},
      {"out_time_us=1000\n", 0, {1}},
      {"out_time_us=0\n", 0, {}}, // 0/0 is not a number
      {"out_time_us=12=3\n", 120, {0}},
      {"out_time_us=6e7", 120, {0.5}},       // last line without a break
      {"out_time_us = 60000000\n", 120, {}}, // the key is exact
      {"no equals sign\n", 120, {}},
  };
  for (const auto& c : cases) {
    const auto r = runStandIn({std::string("out=") + c.report}, c.expected);
    ASSERT_TRUE(r.status) << c.report << r.status.error().message;
    std::vector<double> want = c.calls;
    want.push_back(1); // exactly one final call on success
    EXPECT_EQ(r.calls, want) << c.report;
  }
}

TEST(RunnerTest, FailureTextIsTheLastLineOfTheErrorOutput) {
  const std::string line400(400, 'z');
  struct Case {
    std::vector<std::string> steps;
    std::string want;
  } cases[] = {
      {{"err=first problem\r\nsecond\r\nthe real cause\r\n", "exit=1"},
       "encoding failed: the real cause"},
      {{"exit=1"}, "encoding failed: unknown error"},
      {{"err= \r\n\t\n", "exit=2"}, "encoding failed: unknown error"},
      {{"err=x\n" + line400 + "\n", "exit=1"}, "encoding failed: " + line400.substr(100)},
      // Ended by a signal: the signal, not the last thing it said, is the cause.
      {{"err=killed mid-line", "raise=9"},
       "encoding failed: the encoder was stopped by signal 9; the computer may have run out of "
       "memory"},
      {{"raise=15"}, "encoding failed: the encoder was stopped by signal 15"},
      {{"err=Error while decoding stream\n", "raise=6"},
       "encoding failed: the encoder was stopped by signal 6"},
  };
  for (const auto& c : cases) {
    const auto r = runStandIn(c.steps);
    ASSERT_FALSE(r.status);
    EXPECT_FALSE(r.status.error().isCancelled());
    EXPECT_EQ(r.status.error().message, c.want);
    EXPECT_TRUE(r.calls.empty()); // no final 1 for a failure
  }
}

// A full disk while the trailer is written leaves a broken file, and the encoder still exits 0.
TEST(RunnerTest, AReportedWriteFailureFailsEvenWithExitStatusZero) {
  struct Case {
    std::string err;
    std::string want;
  } cases[] = {
      {"[mp4 @ 0x1] Error writing trailer of /t/result.mp4: No space left on device\n"
       "Error closing file /t/result.mp4: No space left on device\n",
       "encoding failed: Error writing trailer of /t/result.mp4: No space left on device"},
      {"av_interleaved_write_frame(): Disk quota exceeded\n",
       "encoding failed: av_interleaved_write_frame(): Disk quota exceeded"},
      {"Error muxing a packet\n", "encoding failed: Error muxing a packet"},
      {"  Error closing file /t/r.mp4: File too large  \n",
       "encoding failed: Error closing file /t/r.mp4: File too large"},
  };
  for (const auto& c : cases) {
    const auto r = runStandIn({"err=" + c.err, "exit=0"});
    ASSERT_FALSE(r.status) << c.err;
    EXPECT_EQ(r.status.error().message, c.want);
    EXPECT_TRUE(r.calls.empty()) << c.err;
  }
  // Other warnings on a good run stay warnings.
  EXPECT_TRUE(runStandIn({"err=[swscaler @ 0x2] deprecated pixel format used\n", "exit=0"}).status);
}

// Whatever either engine says last after its decoder gave up (an encoder that got no picture, an
// empty output, both with memory addresses) is only an echo: the user learns the cause.
TEST(RunnerTest, AnUndecodableStreamSaysSo) {
  const std::string spam = "[h264 @ 0x3] Invalid NAL unit size (85106989 > 1489).\n";
  const std::string cases[] = {
      // The system engine (ffmpeg 5).
      spam + "Error while decoding stream #0:0: Invalid data found when processing input\n"
             "Cannot determine format of input stream 0:0 after EOF\n"
             "Error marking filters as finished\nConversion failed!\n",
      // The static engine (ffmpeg 7).
      spam + "[vist#0:0/h264 @ 0x5997880] [dec:h264 @ 0x59ab840] Decoding error: Invalid data "
             "found when processing input\n"
             "[vost#0:0/libsvtav1 @ 0x5994ec0] Could not open encoder before EOF\n"
             "[out#0/mp4 @ 0x5996a80] Nothing was written into output file, because at least one "
             "of its streams received no packets.\n",
      spam + "[vist#0:0/h264 @ 0x1] [dec:h264 @ 0x2] Error submitting packet to decoder: Invalid "
             "data found when processing input\n[out#0/mp4 @ 0x4] Conversion failed!\n",
  };
  for (const auto& err : cases) {
    const auto r = runStandIn({"err=" + err, "exit=1"});
    ASSERT_FALSE(r.status) << err;
    EXPECT_EQ(r.status.error().message, "the video could not be decoded; the file may be damaged");
  }
}

// A memory address means nothing to the user: the line the failure quotes goes without the
// engine's "[name @ 0x…]" groups; text in brackets that is no such group stays.
TEST(RunnerTest, TheQuotedLineLeavesOutTheEnginesContext) {
  struct Case {
    std::string err;
    std::string want;
  } cases[] = {
      {"[libsvtav1 @ 0x55d0c2a0] Error setting encoder parameters\n",
       "encoding failed: Error setting encoder parameters"},
      {"[vost#0:0/libsvtav1 @ 0x5994ec0] [enc:libsvtav1 @ 0xabcDEF] bad rate\n",
       "encoding failed: bad rate"},
      {"[note] kept as written\n", "encoding failed: [note] kept as written"},
      {"[x @ 0xnothex] kept\n", "encoding failed: [x @ 0xnothex] kept"},
      {"[x @ 0x12] \n", "encoding failed: unknown error"},
  };
  for (const auto& c : cases) {
    const auto r = runStandIn({"err=" + c.err, "exit=1"});
    ASSERT_FALSE(r.status) << c.err;
    EXPECT_EQ(r.status.error().message, c.want);
  }
}

TEST(RunnerTest, JobLogHasTheCommandLineAndTheWholeErrorOutput) {
  const std::string err = "line one\r\nwarn: x\n";
  const auto r = runStandIn({"err=" + err, "out=out_time_us=1\n", "exit=0"});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.log, "run: ffmpeg err=" + err + " out=out_time_us=1\n exit=0\n" + err);
}

TEST(RunnerTest, LargeErrorOutputReachesTheLogWhole) {
  const auto r = runStandIn({"flood=20"}, 1e6);
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.log.size(), std::string("run: ffmpeg flood=20\n").size() + 20u * 1024 * 1024);
  EXPECT_EQ(r.calls.size(), 321u);
}

TEST(RunnerTest, StartFailures) {
  TempDir dir;
  const std::string plain = dir.file("ffmpeg");
  testing::writeFile(plain, "#!/bin/sh\n"); // no execute bit
  struct Case {
    std::string program;
    std::string want;
  } cases[] = {
      {dir.file("missing/ffmpeg"), "the video engine could not be started: " +
                                       dir.file("missing/ffmpeg") + ": No such file or directory"},
      {plain, "the video engine could not be started: " + plain + ": Permission denied"},
  };
  for (const auto& c : cases) {
    const auto r = runStandIn({"-i", "x"}, 10, {}, Tools{c.program, "", {}, ""});
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().message, c.want);
    EXPECT_EQ(r.log, "run: ffmpeg -i x\n"); // only the command line
  }
}

TEST(RunnerTest, ContextEndedBeforeTheStartIsAStartFailure) {
  TempDir dir;
  std::stop_source stop;
  stop.request_stop();
  const auto r = runStandIn({"touch=" + dir.file("ran")}, 10, {stop.get_token(), {}});
  ASSERT_FALSE(r.status);
  EXPECT_FALSE(r.status.error().isCancelled());
  EXPECT_TRUE(r.status.error().message.starts_with("the video engine could not be started: "));
  EXPECT_FALSE(std::filesystem::exists(dir.file("ran")));
}

TEST(RunnerTest, CancellingDuringTheRunKillsTheEncoder) {
  std::stop_source stop;
  std::jthread canceller;
  StringLog log;
  std::vector<double> calls;
  const std::vector<std::string> args = {"err=frame 1 broken\n", "out=out_time_us=60000000\n",
                                         "sleep=60"};
  const auto status = run(Tools{BREVONA_STAND_IN, "", {}, ""}, {stop.get_token(), {}}, 120, args,
                          log, [&](double f) {
                            calls.push_back(f);
                            canceller = std::jthread([&] { stop.request_stop(); });
                          });
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().isCancelled());
  EXPECT_EQ(calls, std::vector<double>{0.5}); // no final 1
  EXPECT_EQ(log.text(), "run: ffmpeg err=frame 1 broken\n out=out_time_us=60000000\n sleep=60\n"
                        "frame 1 broken\n");
}

TEST(RunnerTest, CancellationWinsOverASuccessfulExit) {
  // The context's time runs out while the child would still finish normally. The limit leaves
  // the child time to start even on a loaded machine: ended before the start, it is a start
  // failure.
  const auto r =
      runStandIn({"sleep=5", "exit=0"}, 1, Context{}.withTimeout(std::chrono::milliseconds(300)));
  ASSERT_FALSE(r.status);
  EXPECT_TRUE(r.status.error().isCancelled());
  EXPECT_TRUE(r.calls.empty());
}

TEST(RunnerTest, PrepareHookShapesTheChild) {
  Tools tools{BREVONA_STAND_IN, "", {}, ""};
  tools.Prepare = [](ProcessSpec& cmd) {
    cmd.niceness = 10;
    cmd.stdinFromDevNull = true;
    cmd.env.emplace_back("SVT_LOG", "1");
  };
  // The stand-in reports on its error output, which the runner copies into the job log.
  const auto r = runStandIn({"stdout-to-err", "nice", "stdin", "env=SVT_LOG"}, 1, {}, tools);
  ASSERT_TRUE(r.status);
  const int ourNice = ::getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(r.log, "run: ffmpeg stdout-to-err nice stdin env=SVT_LOG\n" +
                       std::to_string(std::min(ourNice + 10, 19)) + "\ndevnull\n1\n");
}

TEST(LastLineTest, TrimsAndCuts) {
  const std::string long400 = std::string(100, 'a') + std::string(300, 'b');
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", "unknown error"},
      {" \t\r\n\v\f", "unknown error"},
      {"only", "only"},
      {"one\ntwo\r\n", "two"},
      {"one\r\ntwo\r\n\r\n  \n", "two"},
      {"\xC2\xA0 last \xE3\x80\x80\xE2\x80\xA8\xC2\x85", "last"}, // NBSP, U+3000, U+2028, NEL
      {"\xE2\x80\x8Bword\xE2\x80\x8B",
       "\xE2\x80\x8Bword\xE2\x80\x8B"}, // zero-width space is no space
      {"x\n" + long400, std::string(300, 'b')},
      {"x\n" + long400 + "\n\n", std::string(300, 'b')},
      {"caf\xC3", "caf\xC3"},                     // a broken sequence at the end is kept
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"}, // an overlong blank is no blank
      {"\xE3\x80\x80", "unknown error"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lastLine(c.text), c.want) << c.text;
}

} // namespace
} // namespace brevona
