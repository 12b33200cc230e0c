// The segmented job against the stand-in engine: segment sizes that answer the rate non-linearly
// and noisily, rounds that land in the window without ever keeping a file over the target,
// cancellation in every phase, and a failing segment.

#include "engine/segments.h"
#include "stand_in_world.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <stop_token>
#include <thread>

namespace brevona {
namespace {

using testing::StandInJob;
using SegmentedJob = StandInJob;

// 60 s without audio at this target plans 100,000 bit/s of video.
constexpr std::int64_t kTarget = 759109;

Options segmented(Options o) {
  o.Method = JobMethod::Segmented;
  return o;
}

std::string after(const std::vector<std::string>& args, const std::string& key) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == key) return args[i + 1];
  return "";
}

// The -b:v of the latest encode of every segment, keyed by its first frame's time.
std::map<std::string, double> latestRates(const std::vector<std::vector<std::string>>& runs) {
  std::map<std::string, double> out;
  for (const auto& args : runs) {
    std::string start = after(args, "-ss");
    out[start.empty() ? "0" : start] = std::stod(after(args, "-b:v"));
  }
  return out;
}

TEST_F(SegmentedJob, RoundsLandInTheWindowAndNeverKeepAFileOverTheTarget) {
  struct Case {
    const char* name;
    const char* segment; // exponent:noise
    std::int64_t audioChans;
  };
  const Case cases[] = {
      {"exact", "1:0", 0},
      {"bytes grow slower than the rate", "0.7:0.02", 0},
      {"bytes grow faster than the rate", "1.3:0.02", 0},
      {"very noisy", "0.9:0.05", 0},
      {"bytes answer far more than the rate", "1.6:0.01", 0},
      {"bytes hardly answer the rate", "0.3:0.01", 0},
      {"with audio", "0.8:0.03", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    describe({.duration = 60, .audioChans = c.audioChans});
    encodes({{"segment", c.segment}});
    log = {};
    const auto r = compress(segmented(target(kTarget)));
    ASSERT_TRUE(r) << r.error().message << "\n" << log.text();
    EXPECT_LE(r->Size, kTarget);
    EXPECT_GE(r->Size, kTarget * 99 / 100) << log.text();
    EXPECT_GE(r->Attempts, 1);
    EXPECT_LE(r->Attempts, 8);

    const auto rounds = logLines("round ");
    ASSERT_EQ(rounds.size(), static_cast<std::size_t>(r->Attempts));
    const auto runs = calls("segment");
    const auto rates = latestRates(runs);
    // Every round after the first re-encodes only some of the segments.
    EXPECT_LT(runs.size(), rates.size() * static_cast<std::size_t>(r->Attempts) + 1);
    double mean = 0;
    for (const auto& [start, rate] : rates)
      mean += rate / static_cast<double>(rates.size());
    for (const auto& [start, rate] : rates) {
      EXPECT_GE(rate, 0.74 * mean) << start;
      EXPECT_LE(rate, 1.26 * mean) << start;
    }
    // Segments start on key-frame boundaries (multiples of 5 s, 125 frames at 25 fps), unless
    // the machine runs so many encodes at once that even cuts keep them busier: then their
    // number is a multiple of the encodes at once.
    bool onKeyFrames = true;
    for (const auto& [start, rate] : rates) {
      const double s = std::stod(start);
      onKeyFrames = onKeyFrames && std::fabs(s / 5 - std::round(s / 5)) < 1e-9;
    }
    if (!onKeyFrames) {
      const auto layout = logLines("segments: ");
      ASSERT_EQ(layout.size(), 1u);
      const auto atOnce = std::stoul(layout[0].substr(layout[0].find(" in all, ") + 9));
      EXPECT_EQ(rates.size() % atOnce, 0u) << layout[0];
    }
    // The sound once at the plan's rate; again only louder, where it lifts a video just below
    // the window, within a quarter above the plan's rate.
    const auto audio = calls("audio");
    EXPECT_EQ(audio.empty(), c.audioChans == 0);
    for (std::size_t i = 1; i < audio.size(); ++i) {
      const double planned = std::stod(argAfter(audio[0], "-b:a"));
      const double louder = std::stod(argAfter(audio[i], "-b:a"));
      EXPECT_GT(louder, planned);
      EXPECT_LE(louder, 1.25 * planned);
    }
    EXPECT_EQ(calls("frames").size(), 1u);
    expectNothingLeft();
    std::filesystem::remove_all(outDir);
    std::filesystem::create_directory(outDir);
    std::filesystem::remove(joinPath(ctl, "calls"));
  }
}

TEST_F(SegmentedJob, ReportsEveryRoundWithPredictedAndMeasuredTotals) {
  describe({.duration = 60});
  encodes({{"segment", "0.8:0.03"}});
  const auto r = compress(segmented(target(kTarget)));
  ASSERT_TRUE(r) << r.error().message;
  const auto rounds = logLines("round ");
  ASSERT_FALSE(rounds.empty());
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    EXPECT_EQ(rounds[i].rfind("round " + std::to_string(i + 1) + ": ", 0), 0u) << rounds[i];
    EXPECT_NE(rounds[i].find(" segments encoded, predicted "), std::string::npos) << rounds[i];
    EXPECT_NE(rounds[i].find(" bytes, measured "), std::string::npos) << rounds[i];
  }
  // Progress never falls and reaches 1 only at the end.
  ASSERT_FALSE(steps.empty());
  for (std::size_t i = 1; i < steps.size(); ++i)
    EXPECT_GE(steps[i].fraction, steps[i - 1].fraction) << steps[i].message;
  for (std::size_t i = 0; i + 1 < steps.size(); ++i)
    EXPECT_LT(steps[i].fraction, 1);
  EXPECT_EQ(steps.back().fraction, 1);
}

// Memory for one encode of the test's picture: one segment at a time on any machine, so the
// first wave is the first segment.
constexpr std::int64_t kMemoryForOne = 300'000'000;

void resetRun(const std::string& outDir, const std::string& ctl) {
  std::filesystem::remove_all(outDir);
  std::filesystem::create_directory(outDir);
  std::filesystem::remove(joinPath(ctl, "calls"));
}

TEST_F(SegmentedJob, AFirstWaveOffThePlanSetsTheRestsRateAndFarOffIsEncodedAgain) {
  // The first segment's complexity is 1.25 (the stand-in's 1 + 0.3 sin 1): the scales make it
  // come out at 1, 0.5, 0.88, 1.15 and 1.5 times its planned bytes.
  enum Wave { kAsPlanned, kKept, kAgain };
  struct Case {
    const char* name;
    const char* segment; // exponent:noise:scale
    Wave wave;
    int direction; // of the rest's rate against the plan's: 1 higher, -1 lower
  };
  const Case cases[] = {
      {"as planned", "1:0:0.8", kAsPlanned, 0},
      {"half the planned bytes", "1:0:0.4", kAgain, 1},
      {"a little small: kept", "1:0:0.704", kKept, 1},
      {"a little large: kept", "1:0:0.92", kKept, -1},
      {"one and a half times", "1:0:1.2", kAgain, -1},
      {"half, and hardly answering the rate", "0.5:0.02:0.4", kAgain, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    describe({.duration = 60});
    encodes({{"segment", c.segment}});
    log = {};
    resetRun(outDir, ctl);
    Tools tools = standIn();
    tools.MemoryAvailable = kMemoryForOne;
    const auto r = JobWorld::compress(tools, {}, source, segmented(target(kTarget)));
    ASSERT_TRUE(r) << r.error().message << "\n" << log.text();
    EXPECT_LE(r->Size, kTarget);
    EXPECT_GE(r->Size, kTarget * 99 / 100) << log.text();
    const auto layout = logLines("segments: ");
    ASSERT_EQ(layout.size(), 1u);
    const auto n = static_cast<std::size_t>(std::stoul(layout[0].substr(10)));
    EXPECT_EQ(logLines("first wave: 1 segments came out at ").size(),
              c.wave == kAsPlanned ? 0u : 1u)
        << log.text();
    EXPECT_EQ(logLines("first wave: ").size() == 1 &&
                  logLines("first wave: ")[0].ends_with(", and those again"),
              c.wave == kAgain)
        << log.text();
    // Round 1 encodes every segment once, and the first one twice where it was far off: at the
    // plan's rate, then at the rate the rest started from.
    const auto runs = calls("segment");
    const bool again = c.wave == kAgain;
    const std::size_t first = n + (again ? 1 : 0);
    ASSERT_GE(runs.size(), first);
    std::set<std::string> starts;
    std::vector<double> rates;
    for (std::size_t i = 0; i < first; ++i) {
      starts.insert(argAfter(runs[i], "-ss"));
      rates.push_back(std::stod(argAfter(runs[i], "-b:v")));
    }
    EXPECT_EQ(starts.size(), n);
    if (c.direction != 0) {
      EXPECT_EQ(rates[1] > rates[0], c.direction > 0);
    }
    if (again) {
      EXPECT_EQ(argAfter(runs[first - 1], "-ss"), argAfter(runs[0], "-ss"));
      EXPECT_EQ(rates[first - 1] > rates[0], c.direction > 0);
      rates.erase(rates.begin());
    }
    // The rates the round leaves stay within a quarter of each other, a kept wave's as well.
    const auto [lo, hi] = std::minmax_element(rates.begin(), rates.end());
    EXPECT_LE(*hi, (1 + kRateSpread) * *lo * 1.001);
    // With an exact response the other segments' own complexities take a correction or two.
    if (std::string(c.segment).starts_with("1:0:")) {
      EXPECT_LE(r->Attempts, 3) << log.text();
    }
    expectNothingLeft();
  }
}

TEST_F(SegmentedJob, AShortSourceStartsWithAFirstWaveHoweverManyEncodesRunAtOnce) {
  // 20 s with memory for many encodes: where the cores take every segment at once, the first
  // wave is half of them; where they do not, it is the encodes at once. Either way a plan far
  // off (segments at about half their planned bytes) corrects the rest, and the wave is encoded
  // again.
  describe({.duration = 20});
  encodes({{"segment", "1:0:0.4"}});
  Tools tools = standIn();
  tools.MemoryAvailable = std::int64_t{64} << 30;
  const auto r = JobWorld::compress(tools, {}, source, segmented(target(kTarget / 3)));
  ASSERT_TRUE(r) << r.error().message << "\n" << log.text();
  EXPECT_LE(r->Size, kTarget / 3);
  const auto layout = logLines("segments: ");
  ASSERT_EQ(layout.size(), 1u);
  const auto n = static_cast<std::size_t>(std::stoul(layout[0].substr(10)));
  const auto wave = logLines("first wave: ");
  ASSERT_EQ(wave.size(), 1u) << log.text();
  const auto k = static_cast<std::size_t>(std::stoul(wave[0].substr(12)));
  EXPECT_GE(k, 1u);
  EXPECT_LE(k, n / 2);
  // Round 1: the wave (which ends before anything else starts), then the rest and the wave
  // again, in whatever order encodes at once record their starts.
  const auto runs = calls("segment");
  ASSERT_GE(runs.size(), n + k);
  std::multiset<std::string> round;
  for (std::size_t i = 0; i < n + k; ++i)
    round.insert(argAfter(runs[i], "-ss"));
  for (std::size_t i = 0; i < k; ++i)
    EXPECT_EQ(round.count(argAfter(runs[i], "-ss")), 2u) << argAfter(runs[i], "-ss");
  EXPECT_EQ(std::set<std::string>(round.begin(), round.end()).size(), n);
  expectNothingLeft();
}

TEST_F(SegmentedJob, TheSoundLiftsAVideoThatCannotMoveIntoTheWindow) {
  // The segments' bytes do not answer their rates at all (exponent 0). Two jobs find where the
  // joined file lands; the third scales the video so that it lands 2.5 % below the target,
  // within what a louder sound can add: the next candidate is the same video with a louder sound.
  describe({.duration = 60, .audioChans = 2});
  Tools tools = standIn();
  tools.MemoryAvailable = kMemoryForOne;
  const std::int64_t target = 3'000'000;
  // The joined file of round 1 at a scale of the segments' bytes: the sound and the container
  // plus the scaled video, so two scales give the one that lands where the test wants it.
  const auto firstRound = [&](double scale) {
    log = {};
    resetRun(outDir, ctl);
    encodes({{"segment", "0:0:" + fmtFixed(scale, 6)}});
    (void)JobWorld::compress(tools, {}, source, segmented(this->target(target)));
    const auto first = logLines("round 1: ");
    EXPECT_FALSE(first.empty()) << log.text();
    return first.empty() ? 0.0 : std::stod(first.back().substr(first.back().find("measured ") + 9));
  };
  const double one = firstRound(1), two = firstRound(2);
  const double video = two - one;
  ASSERT_GT(video, 0);
  const double scale = (0.975 * static_cast<double>(target) - (one - video)) / video;

  log = {};
  resetRun(outDir, ctl);
  encodes({{"segment", "0:0:" + fmtFixed(scale, 6)}});
  const auto r = JobWorld::compress(tools, {}, source, segmented(this->target(target)));
  ASSERT_TRUE(r) << r.error().message << "\n" << log.text();
  EXPECT_LE(r->Size, target);
  EXPECT_GE(r->Size, target * 99 / 100) << log.text();
  const auto audio = calls("audio");
  ASSERT_GE(audio.size(), 2u) << log.text();
  const std::int64_t planned = std::stoll(argAfter(audio[0], "-b:a"));
  EXPECT_GT(r->Plan.AudioBitrate, planned);
  EXPECT_LE(static_cast<double>(r->Plan.AudioBitrate), 1.25 * static_cast<double>(planned));
  EXPECT_EQ(r->Attempts, 2) << log.text();
  const auto rounds = logLines("round 2: ");
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_EQ(rounds[0].rfind("round 2: 0 of ", 0), 0u) << rounds[0];
  EXPECT_NE(rounds[0].find(", audio at " + std::to_string(r->Plan.AudioBitrate) + " bit/s"),
            std::string::npos)
      << rounds[0];
  expectNothingLeft();
}

TEST_F(SegmentedJob, UnreachableTargetSavesNothing) {
  // Every segment comes out far too large whatever its rate.
  describe({.duration = 60});
  encodes({{"segment", "0.05:0"}});
  const auto r = compress(segmented(target(kTarget / 3)));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().isCancelled());
  EXPECT_NE(r.error().message.find("could not be reached"), std::string::npos) << r.error().message;
  EXPECT_TRUE(testing::listDir(outDir).empty());
  expectNothingLeft();
}

TEST_F(SegmentedJob, FailingSegmentEndsTheJobWithTheEncoderError) {
  describe({.duration = 60});
  encodes({{"segment", "fail"}});
  const auto r = compress(segmented(target(kTarget)));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().isCancelled());
  EXPECT_NE(r.error().message.find("refused this segment"), std::string::npos) << r.error().message;
  EXPECT_TRUE(testing::listDir(outDir).empty());
  expectNothingLeft();
}

TEST_F(SegmentedJob, AJoinedFileThatDoesNotReadBackIsNeverSaved) {
  // The join fits the window, but the analyser cannot open it (a full disk at the trailer).
  describe({.duration = 60});
  encodes({{"segment", "1:0"}, {"check", "broken"}});
  const auto r = compress(segmented(target(kTarget)));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().isCancelled());
  EXPECT_NE(r.error().message.find("failed its check"), std::string::npos) << r.error().message;
  EXPECT_TRUE(testing::listDir(outDir).empty());
  expectNothingLeft();
}

bool waitForFile(const std::string& path) {
  for (int i = 0; i < 6000; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(SegmentedJob, CancelInEveryPhaseLeavesNoJobFolder) {
  for (const char* phase : {"probe", "frames", "audio", "segment", "join"}) {
    SCOPED_TRACE(phase);
    describe({.duration = 60, .audioChans = 2});
    encodes({{"sleep", phase}, {"segment", "1:0"}});
    std::filesystem::remove(joinPath(ctl, "running"));
    std::stop_source stop;
    Expected<Result> r = std::unexpected(makeError("not run"));
    std::jthread job(
        [&] { r = compress(segmented(target(kTarget)), Context{stop.get_token(), {}}); });
    ASSERT_TRUE(waitForFile(joinPath(ctl, "running")));
    stop.request_stop();
    job.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().isCancelled()) << r.error().message;
    EXPECT_TRUE(testing::listDir(outDir).empty());
    expectNothingLeft();
  }
}

} // namespace
} // namespace brevona
