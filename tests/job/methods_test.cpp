// The whole-file job's tables against every method: the stand-in dictates each candidate's size
// (the whole encode's, or the join's), and the shared search must stop, keep and save alike.
// Also what a mutated job would get wrong: a cancel after the last encode, a failed parallel run,
// the memory bound on parallel encodes.

#include "stand_in_world.h"

#include <chrono>
#include <stop_token>

namespace brevona {
namespace {

using testing::StandInJob;

// At 10 s without audio this target plans exactly 1,000,000 bit/s of video.
constexpr std::int64_t kTarget = 1265183;

struct Method {
  const char* name;
  JobMethod method;
  const char* sizesKey; // the stand-in's list of candidate sizes
  const char* callKind; // the stand-in's name for the call that makes a candidate
  const char* head;     // how the saved file starts: the n-th call of that kind
};
constexpr Method kMethods[] = {
    {"whole file", JobMethod::WholeFile, "attempt", "attempt", "attempt "},
    {"segmented", JobMethod::Segmented, "join", "join", "join "},
};

class EveryMethod : public StandInJob {
protected:
  void reset() {
    log = {};
    std::filesystem::remove_all(outDir);
    std::filesystem::create_directory(outDir);
    std::filesystem::remove(joinPath(ctl, "calls"));
  }
};

TEST_F(EveryMethod, StopsInTheWindowKeepsTheLargestFitAndEndsWhenNothingCanImproveIt) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> sizes;  // the last one repeats
    std::size_t wholeFile, segmented; // candidates made
  };
  const Case cases[] = {
      {"in the window at once", {1260000}, 1, 1},
      {"the floor itself", {1252531}, 1, 1},
      {"the target itself", {1265183}, 1, 1},
      {"one byte below the floor goes on", {1252530, 1260000}, 2, 2},
      {"one byte over the target goes on", {1265184, 1260000}, 2, 2},
      // A later fit that is smaller never replaces the largest.
      {"the largest fit, not the last", {1200000, 1270000, 1150000, 1240000, 1230000}, 4, 6},
      {"eight below the floor",
       {600000, 700000, 800000, 1200000, 900000, 1000000, 1100000, 1150000},
       8,
       8},
      // A size that stays put whatever the knob: the kept file is as good as another.
      {"the same size at rising rates", {900000}, 2, 2},
      // A whole encode narrows its bracket; the segments' own model, which has none, stops once
      // the sizes swung across the window twice.
      {"swinging across the window", {1280000, 1240000, 1279000, 1241000}, 6, 4},
  };
  for (const Method& m : kMethods) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(m.name) + ": " + c.name);
      describe({});
      std::string list;
      for (std::int64_t n : c.sizes)
        list += (list.empty() ? "=" : ",=") + std::to_string(n);
      encodes({{m.sizesKey, list}});
      reset();
      const auto r = compress(target(kTarget, m.method));
      ASSERT_TRUE(r) << r.error().message << "\n" << log.text();
      const std::size_t made = m.method == JobMethod::WholeFile ? c.wholeFile : c.segmented;
      EXPECT_EQ(calls(m.callKind).size(), made) << log.text();
      EXPECT_EQ(r->Attempts, static_cast<int>(made));
      // Out of the window at the end: the search said why it ended, or used all it may.
      if (r->Size < kTarget * 99 / 100 && made < 8) {
        EXPECT_EQ(
            logLines(m.method == JobMethod::WholeFile ? "attempts end:" : "rounds end:").size(), 1u)
            << log.text();
      }
      // The largest fit of those the method made is saved.
      std::int64_t largest = -1;
      std::size_t which = 0;
      for (std::size_t i = 0; i < made; ++i) {
        const std::int64_t size = c.sizes[std::min(i, c.sizes.size() - 1)];
        if (size <= kTarget && size > largest) {
          largest = size;
          which = i + 1;
        }
      }
      EXPECT_EQ(r->Size, largest) << log.text();
      EXPECT_EQ(testing::readAll(r->Path).substr(0, std::string(m.head).size() + 2),
                std::string(m.head) + std::to_string(which) + "\n");
      expectNothingLeft();
    }
  }
}

// A log that ends the job's context when a line with `prefix` is written: the search's last word
// comes after the last encode and its check, before the save.
class StopOnLine final : public LogSink {
public:
  StopOnLine(std::stop_source& stop, std::string prefix)
      : stop_(stop), prefix_(std::move(prefix)) {}
  void write(std::string_view text) override {
    if (text.starts_with(prefix_)) stop_.request_stop();
    log_.write(text);
  }
  [[nodiscard]] const std::string& text() const { return log_.text(); }

private:
  std::stop_source& stop_;
  std::string prefix_;
  StringLog log_;
};

TEST_F(EveryMethod, ACancelAfterTheLastEncodeSavesNothing) {
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.name);
    describe({});
    // The same size at a raised rate: the search ends with its line, after the last check.
    encodes({{m.sizesKey, "=900000"}});
    reset();
    std::stop_source stop;
    StopOnLine stopLog(stop, m.method == JobMethod::WholeFile ? "attempts end:" : "rounds end:");
    const auto r = Compress(standIn(), Context{stop.get_token(), {}}, source,
                            target(kTarget, m.method), stopLog, nullptr);
    ASSERT_FALSE(r) << stopLog.text();
    EXPECT_TRUE(r.error().isCancelled()) << r.error().message;
    EXPECT_TRUE(testing::listDir(outDir).empty());
    expectNothingLeft();
  }
}

TEST_F(EveryMethod, AtTheEncodersMaximumTheResultSaysWhyItIsSmaller) {
  // 4096×4096 for 1 s at 20 MB: above the 100 Mbit/s that SVT-AV1 takes; the encode at the
  // maximum comes out below the floor.
  describe({.duration = 1, .width = 4096, .height = 4096});
  encodes({{"attempt", "x1"}});
  const auto r = compress(target(20 * 1048576));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->HeldAtMaxRate);
  EXPECT_EQ(logLines("attempts end: the video rate is at the encoder's maximum of 100000000 "
                     "bit/s, so the result is smaller than the target")
                .size(),
            1u)
      << log.text();
}

TEST_F(EveryMethod, AFailedSegmentStopsTheOthersAtOnce) {
  // The first segment fails once another has started, every other one would run until stopped:
  // the job ends with the failure instead of waiting for them.
  describe({.duration = 60});
  encodes({{"failseg", "0"}, {"sleep", "segment"}});
  Tools tools = standIn();
  tools.MemoryAvailable = std::int64_t{64} << 30;
  Expected<Result> r = std::unexpected(makeError("not run"));
  r = JobWorld::compress(tools, {}, source, target(759109, JobMethod::Segmented));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().isCancelled());
  EXPECT_NE(r.error().message.find("refused this segment"), std::string::npos) << r.error().message;
  // Others had started beside it.
  EXPECT_GE(calls("segment").size(), 2u);
  EXPECT_TRUE(testing::listDir(outDir).empty());
  expectNothingLeft();
}

TEST_F(EveryMethod, AContainerThatMisstatesTheLengthEndsSavedOrRefusedAfterFewCandidates) {
  // The container says 10 s; the frames run out after 6 s (or run on to 14 s).
  for (const char* frames : {"150", "350"}) {
    for (const Method& m : kMethods) {
      SCOPED_TRACE(std::string(m.name) + ", frames " + frames);
      describe({});
      encodes({{"frames", frames}, {"segment", "1:0"}});
      reset();
      const auto r = compress(target(kTarget, m.method));
      EXPECT_LE(calls(m.callKind).size(), static_cast<std::size_t>(8)) << log.text();
      if (r) {
        EXPECT_LE(r->Size, kTarget);
      } else {
        EXPECT_FALSE(r.error().isCancelled());
      }
      expectNothingLeft();
    }
  }
}

TEST_F(EveryMethod, TheLastPercentFromTheSoundNeverBelowThePlansRate) {
  // Stereo at this target plans 96,000 bit/s of Opus. The segments stay at 94.8 % whatever their
  // rates; the audio again at a higher rate (at most 1.25 times the plan's) fills the window.
  struct Case {
    const char* name;
    const char* joins;
    std::int64_t saved;
    const char* audioRate; // of the saved file
  };
  const Case cases[] = {
      {"the louder sound fits and is kept", "=1200000,=1200000,=1255000", 1255000, "120000"},
      {"the louder sound is over and is not", "=1200000,=1200000,=1266000", 1200000, "96000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    describe({.audioChans = 2});
    encodes({{"join", c.joins}});
    reset();
    const auto r = compress(target(kTarget, JobMethod::Segmented));
    ASSERT_TRUE(r) << r.error().message << "\n" << log.text();
    EXPECT_EQ(r->Size, c.saved) << log.text();
    const auto audio = calls("audio");
    ASSERT_EQ(audio.size(), 2u) << log.text();
    EXPECT_EQ(argAfter(audio[0], "-b:a"), "96000");
    EXPECT_EQ(argAfter(audio[1], "-b:a"), "120000");
    EXPECT_EQ(std::to_string(r->Plan.AudioBitrate), c.audioRate);
    EXPECT_EQ(logLines("sound: audio 120000 bit/s -> ").size(), 1u) << log.text();
    expectNothingLeft();
  }
}

TEST_F(EveryMethod, ParallelEncodesAreBoundedByTheMemoryAvailable) {
  struct Case {
    std::int64_t memory;
    int fits;
  };
  // 320×240 takes about 190 MB an encode: 1 GB leaves room for 4, 300 MB for one only. The
  // cores this process may use can bound the number further, so only the one-encode case names
  // the number at once.
  for (const Case c : {Case{std::int64_t{1} << 30, 4}, Case{300'000'000, 1}}) {
    SCOPED_TRACE(c.fits);
    describe({.duration = 60});
    encodes({{"segment", "1:0"}});
    reset();
    Tools tools = standIn();
    tools.MemoryAvailable = c.memory;
    const auto r = JobWorld::compress(tools, {}, source, target(759109, JobMethod::Segmented));
    ASSERT_TRUE(r) << r.error().message;
    const auto line = logLines("segments: ");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_NE(line[0].find("(memory for " + std::to_string(c.fits) + ")"), std::string::npos)
        << line[0];
    if (c.fits == 1) {
      EXPECT_NE(line[0].find(" 1 at once"), std::string::npos) << line[0];
    }
    expectNothingLeft();
  }
}

} // namespace
} // namespace brevona
