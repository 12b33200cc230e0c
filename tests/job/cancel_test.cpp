// Cancellation: whenever the context has ended, the job ends with the cancellation error and
// leaves neither its job folder nor the H.265 trial file behind.

#include "stand_in_world.h"

#include <chrono>
#include <cmath>
#include <stop_token>
#include <thread>

namespace brevona {
namespace {

using testing::StandInJob;

using CancelTest = StandInJob;

// 10 s at this target plans 1,000,000 bit/s without audio.
constexpr std::int64_t kTarget = 1265183;

// Waits until the stand-in says it is running; polling, since the job blocks its own thread.
bool waitForFile(const std::string& path) {
  for (int i = 0; i < 6000; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(CancelTest, DuringAnEncoderRun) {
  struct Case {
    const char* name;
    double duration;
    const char* codec;
    const char* sleepIn;
  };
  const Case cases[] = {
      {"analysis", 10, "", "probe"},
      {"H.265 trial", 10, "hevc", "hevc"},
      {"calibration sample", 120, "", "sample"},
      {"first attempt", 10, "", "attempt"},
  };
  for (const auto& c : cases) {
    describe({.duration = c.duration});
    encodes({{"sleep", c.sleepIn}, {"attempt", "=1260000"}});
    std::filesystem::remove(joinPath(ctl, "running"));
    Options o = target(c.duration > 60 ? 15182187 : kTarget);
    o.Codec = c.codec;

    std::stop_source stop;
    Expected<Result> r = std::unexpected(makeError("not run"));
    std::jthread job([&] { r = compress(o, Context{stop.get_token(), {}}); });
    ASSERT_TRUE(waitForFile(joinPath(ctl, "running"))) << c.name;
    stop.request_stop();
    job.join();

    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().isCancelled()) << c.name << ": " << r.error().message;
    EXPECT_TRUE(testing::listDir(outDir).empty()) << c.name;
    expectNothingLeft();
    std::filesystem::remove(joinPath(ctl, "calls"));
  }
}

// The context ends between two runs: the runner would refuse to start the next one, and the job
// must report the cancellation, not the refusal.
TEST_F(CancelTest, EndedBetweenRuns) {
  struct Case {
    const char* name;
    double duration;
    std::string stopAt; // the progress message that ends the context
    int occurrence;     // at its first, second … report
    std::size_t samples, attempts;
  };
  const Case cases[] = {
      {"before the first sample", 120, "Estimating the right bitrate …", 1, 0, 0},
      {"before the second sample", 120, "Estimating the right bitrate …", 2, 1, 0},
      {"before the first attempt", 10, "Encoding (320×240) …", 1, 0, 0},
      {"before a correction", 10, "Size correction 1: encoding …", 1, 0, 1},
  };
  for (const auto& c : cases) {
    describe({.duration = c.duration});
    encodes({{"sample", "x1"}, {"attempt", "=1300000,=1260000"}});
    std::stop_source stop;
    int seen = 0;
    const auto r = Compress(standIn(), Context{stop.get_token(), {}}, source,
                            target(c.duration > 60 ? 15182187 : kTarget), log,
                            [&](const std::string& m, double) {
                              if (m == c.stopAt && ++seen == c.occurrence) stop.request_stop();
                            });
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().isCancelled()) << c.name << ": " << r.error().message;
    EXPECT_EQ(calls("sample").size(), c.samples) << c.name;
    EXPECT_EQ(calls("attempt").size(), c.attempts) << c.name;
    expectNothingLeft();
    std::filesystem::remove(joinPath(ctl, "calls"));
  }
}

TEST_F(CancelTest, EndedBeforeTheJob) {
  describe({});
  encodes({{"attempt", "=1260000"}});
  std::stop_source stop;
  stop.request_stop();
  for (const Context& ctx :
       {Context{stop.get_token(), {}}, Context{}.withTimeout(std::chrono::seconds(-1))}) {
    const auto r = compress(target(kTarget), ctx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().isCancelled()) << r.error().message;
  }
  EXPECT_FALSE(std::filesystem::exists(joinPath(ctl, "calls")));
  expectNothingLeft();
}

} // namespace
} // namespace brevona
