// The segmented job's planning: segment layout on key-frame boundaries, encoder slots, and the
// rates of a correction round.

#include "engine/segments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace brevona {
namespace {

TEST(SegmentLayoutTest, CutsOnKeyFrameMultiplesWithExactFrameCounts) {
  struct Case {
    const char* name;
    std::int64_t frames;
    double rate;
    std::int64_t gop;
    int wanted;
    std::size_t count;
    std::int64_t length; // frames of every segment but the last
  } cases[] = {
      {"3 min at 30 fps, 10 s segments", 5400, 30, 150, 2, 18, 300},
      {"wanting more segments halves them", 900, 30, 150, 6, 6, 150},
      {"never below one key-frame interval", 900, 30, 150, 50, 6, 150},
      {"shorter than a segment", 100, 25, 125, 2, 1, 0},
      {"2 h get at most about 48", 180000, 25, 125, 2, 48, 3750},
      {"29.97 fps", 3597, 30000.0 / 1001, 150, 2, 12, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto segs = layoutSegments(c.frames, c.rate, c.gop, c.wanted);
    ASSERT_EQ(segs.size(), c.count);
    std::int64_t next = 0;
    for (std::size_t i = 0; i < segs.size(); ++i) {
      EXPECT_EQ(segs[i].firstFrame, next);
      EXPECT_EQ(segs[i].firstFrame % c.gop, 0);
      EXPECT_GT(segs[i].frames, 0);
      EXPECT_EQ(segs[i].last, i + 1 == segs.size());
      if (!segs[i].last) {
        EXPECT_EQ(segs[i].frames, c.length);
      }
      EXPECT_DOUBLE_EQ(segs[i].start, static_cast<double>(segs[i].firstFrame) / c.rate);
      next += segs[i].frames;
    }
    EXPECT_EQ(next, c.frames) << "every frame in exactly one segment";
  }
}

TEST(SegmentLayoutTest, AShortSourceGetsShorterSegmentsWithKeyFramesOfTheirOwn) {
  struct Case {
    const char* name;
    std::int64_t frames;
    std::int64_t minFrames;
    std::size_t count;
    std::int64_t length;
  } cases[] = {
      // 10 s at 25 fps, a key frame every 5 s: two segments on key frames, six of 2 s wanted.
      {"10 s into 2 s segments", 250, 50, 5, 50},
      {"12 s into six", 300, 50, 6, 50},
      {"3 s: one segment of 2 s would leave 1 s", 75, 50, 2, 50},
      {"1 s stays whole", 25, 50, 1, 0},
      {"without a shortest length, on key frames only", 250, 0, 2, 125},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto segs = layoutSegments(c.frames, 25, 125, 6, c.minFrames);
    ASSERT_EQ(segs.size(), c.count);
    std::int64_t next = 0;
    for (const Segment& s : segs) {
      EXPECT_EQ(s.firstFrame, next);
      if (!s.last) {
        EXPECT_EQ(s.frames, c.length);
      }
      EXPECT_GE(s.frames, std::min(c.frames, c.minFrames) / 2);
      next += s.frames;
    }
    EXPECT_EQ(next, c.frames);
  }
}

TEST(EncoderSlotsTest, PinnedThreadsAndTheMemoryBound) {
  struct Case {
    const char* name;
    int cores;
    std::size_t segments;
    int pinned, memory;
    int parallel, threads;
  } cases[] = {
      {"one thread each: an encode per core", 15, 18, 1, 0, 15, 1},
      {"never more than segments", 15, 6, 1, 0, 6, 1},
      {"memory for three", 15, 18, 1, 3, 3, 1},
      {"memory bounds the unpinned slots too", 15, 18, 0, 1, 1, 7},
      {"memory above the cores changes nothing", 2, 18, 1, 40, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = encoderSlots(c.cores, 1920 * 1080, c.segments, c.pinned, c.memory);
    EXPECT_EQ(s.parallel, c.parallel);
    EXPECT_EQ(s.threads, c.threads);
  }
}

TEST(EncodesWithinMemoryTest, ByThePictureAndTheMemoryAvailable) {
  constexpr std::int64_t GB = std::int64_t{1} << 30;
  struct Case {
    const char* name;
    std::int64_t available, pixels;
    int encodes;
  } cases[] = {
      {"unknown memory bounds nothing", 0, 1920 * 1080, 0},
      {"16 GB of 1080p", 16 * GB, 1920 * 1080, 13},
      {"16 GB of 360p", 16 * GB, 640 * 360, 54},
      {"4 GB of 4K", 4 * GB, 3840 * 2160, 1},
      {"too little for one still runs one", GB / 4, 3840 * 2160, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodesWithinMemory(c.available, c.pixels), c.encodes);
    if (c.encodes > 0) {
      // What they take together fits in what is available.
      EXPECT_LE(static_cast<double>(c.encodes) * static_cast<double>(memoryPerEncode(c.pixels)),
                static_cast<double>(std::max(c.available, memoryPerEncode(c.pixels))));
    }
  }
}

TEST(EncoderSlotsTest, CoresGoToMoreEncodesForSmallPictures) {
  struct Case {
    int cores;
    std::int64_t pixels;
    std::size_t segments;
    int parallel, threads;
  } cases[] = {
      {2, 640 * 360, 18, 2, 1},   {15, 640 * 360, 18, 15, 1},  {15, 640 * 360, 6, 6, 2},
      {2, 1920 * 1080, 18, 1, 2}, {15, 1920 * 1080, 18, 2, 7}, {16, 3840 * 2160, 18, 2, 8},
      {1, 1920 * 1080, 1, 1, 1},  {0, 100, 0, 1, 1},
  };
  for (const auto& c : cases) {
    const auto s = encoderSlots(c.cores, c.pixels, c.segments);
    EXPECT_EQ(s.parallel, c.parallel) << c.cores << " cores, " << c.pixels;
    EXPECT_EQ(s.threads, c.threads) << c.cores << " cores, " << c.pixels;
    EXPECT_LE(s.parallel * s.threads, std::max(1, c.cores)) << "no oversubscription";
  }
}

TEST(PredictBytesTest, FollowsEachSegmentsOwnResponse) {
  // One encode: exponent 0.9. Two: the power law through both, its exponent held to 0.5 … 1.5.
  const SegmentState one{10, 100000, 100000, 0, 0, {}};
  EXPECT_NEAR(predictBytes(one, 200000), 100000 * std::pow(2.0, 0.9), 1);
  const SegmentState linear{10, 200000, 200000, 100000, 100000, {}};
  EXPECT_NEAR(predictBytes(linear, 300000), 300000, 1);
  const SegmentState flat{10, 200000, 100100, 100000, 100000, {}};
  EXPECT_NEAR(predictBytes(flat, 400000), 100100 * std::pow(2.0, 0.5), 1);
  const SegmentState none{10, 0, 0, 0, 0, {}};
  EXPECT_NEAR(predictBytes(none, 80000), 100000, 1e-6);
}

TEST(PredictBytesTest, BetweenTwoMeasuredRatesTheBracketAnswers) {
  // A still picture: hardly any bytes up to a rate, then far more. Encoded at 110, 177 and 283
  // kbit/s, the latest two say the response is steep; a rate between 177 and 283 is predicted
  // from those two, one between 110 and 177 from those, and a measured rate gives its own size.
  SegmentState s{10, 0, 0, 0, 0, {}};
  s.record(110000, 2000);
  s.record(283000, 70000);
  s.record(177000, 8000);
  ASSERT_EQ(s.measured.size(), 3u);
  EXPECT_EQ(s.rate, 177000);
  EXPECT_EQ(s.prevRate, 283000);
  EXPECT_DOUBLE_EQ(predictBytes(s, 177000), 8000);
  EXPECT_DOUBLE_EQ(predictBytes(s, 110000), 2000);
  const double t = std::log(220000.0 / 177000) / std::log(283000.0 / 177000);
  EXPECT_NEAR(predictBytes(s, 220000), 8000 * std::pow(70000.0 / 8000, t), 1e-6);
  const double u = std::log(150000.0 / 110000) / std::log(177000.0 / 110000);
  EXPECT_NEAR(predictBytes(s, 150000), 2000 * std::pow(8000.0 / 2000, u), 1e-6);
  // Beyond every measured rate: from the nearest, with the exponent of the nearest two (held to
  // 0.5 … 1.5).
  EXPECT_NEAR(predictBytes(s, 400000), 70000 * std::pow(400000.0 / 283000, 1.5), 1e-6);
  const double low = std::log(8000.0 / 2000) / std::log(177000.0 / 110000);
  EXPECT_NEAR(predictBytes(s, 90000), 2000 * std::pow(90000.0 / 110000, std::min(low, 1.5)), 1e-6);
  // The same rate again replaces its size.
  s.record(177000, 9000);
  EXPECT_EQ(s.measured.size(), 3u);
  EXPECT_DOUBLE_EQ(predictBytes(s, 177000), 9000);
}

TEST(SegmentLayoutTest, TheLayoutKeepsTheEncodesAtOnceBusy) {
  // A wave of encodes takes one segment's time: 12 segments on 11 encoders take two waves of
  // 5 s where 22 take two of 2.7 s.
  struct Case {
    const char* name;
    std::int64_t frames;
    double rate;
    std::int64_t gop;
    int parallel;
    std::size_t count;
    bool onKeyFrames; // every segment starts on the key-frame cadence
  } cases[] = {
      {"one encode at a time: the key-frame layout", 1800, 30, 150, 1, 6, true},
      {"2 at once, 6 on key frames already fill the waves", 1800, 30, 300, 2, 6, true},
      {"2 at once, 9 on key frames: 6 fill them", 373, 8, 40, 2, 6, false},
      {"11 at once, 12 on key frames: 22 even ones", 1800, 30, 150, 11, 22, false},
      {"11 at once, 18 on key frames: 22", 2160, 12, 120, 11, 22, false},
      {"11 at once: 20 s no shorter than 2 s, so the 6 on key frames", 600, 30, 100, 11, 6, true},
      {"11 at once: 5 s of 1 s segments stay", 150, 30, 150, 11, 5, false},
      {"4 at once, 8 on key frames", 2400, 30, 300, 4, 8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tuning = static_cast<std::int64_t>(std::llround(c.rate));
    const auto even = static_cast<std::int64_t>(std::llround(2 * c.rate));
    const auto segs = balancedSegments(c.frames, c.rate, c.gop, c.parallel, 6, tuning, even);
    ASSERT_EQ(segs.size(), c.count);
    std::int64_t next = 0;
    bool onKeyFrames = true;
    for (const Segment& s : segs) {
      EXPECT_EQ(s.firstFrame, next);
      onKeyFrames = onKeyFrames && s.firstFrame % c.gop == 0;
      next += s.frames;
    }
    EXPECT_EQ(next, c.frames);
    EXPECT_EQ(onKeyFrames, c.onKeyFrames);
  }
}

double meanRate(const std::vector<SegmentState>& s, const std::vector<std::int64_t>& rates) {
  double secs = 0, sum = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    secs += s[i].seconds;
    sum += static_cast<double>(rates[i]) * s[i].seconds;
  }
  return sum / secs;
}

TEST(PlanRoundTest, ReencodesFewSegmentsWithinTheSpread) {
  // Ten segments of 10 s at 100,000 bit/s, each 125,000 bytes (linear so far) but for the sizes
  // given; the goal asks for a total change. Within a quarter of the mean rate, one segment
  // carries about 2.3 % of the total either way.
  struct Case {
    const char* name;
    double change;      // share of the current total
    std::size_t atMost; // segments changed
  } cases[] = {
      {"1 % more", 0.01, 1},   {"1 % less", -0.01, 1},  {"5 % more", 0.05, 3},
      {"12 % less", -0.12, 6}, {"40 % less", -0.4, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SegmentState> segs(10, SegmentState{10, 100000, 125000, 0, 0, {}});
    segs[3].rate = 110000; // one rate already above the others
    const double total = 1250000;
    const auto rates = planRound(segs, total * (1 + c.change), 10000);
    std::size_t changed = 0;
    double predicted = 0;
    for (std::size_t i = 0; i < segs.size(); ++i) {
      changed += rates[i] != segs[i].rate;
      predicted += predictBytes(segs[i], rates[i]);
    }
    EXPECT_GE(changed, 1u);
    EXPECT_LE(changed, c.atMost);
    const double mean = meanRate(segs, rates);
    for (auto r : rates) {
      EXPECT_GE(static_cast<double>(r), (1 - kRateSpread) * mean * 0.999);
      EXPECT_LE(static_cast<double>(r), (1 + kRateSpread) * mean * 1.001);
    }
    if (std::fabs(c.change) < 0.3) {
      EXPECT_NEAR(predicted, total * (1 + c.change), total * 0.002);
    } else {
      EXPECT_LT(predicted, total) << "as far as the spread lets it";
    }
    if (c.change < 0) {
      EXPECT_NE(rates[3], segs[3].rate) << "a lowering takes the highest rate first";
    }
  }
}

TEST(PlanRoundTest, SegmentsEncodedOnceAnswerAsTheVideosOthersDid) {
  // Segments encoded at two rates at least 20 % apart give the video's exponent, within 0.5 to
  // 1.5; the median of theirs and the usual 0.9 stands for it.
  const auto at = [](std::int64_t lo, std::int64_t loBytes, std::int64_t hi, std::int64_t hiBytes) {
    SegmentState s{10, 0, 0, 0, 0, {}};
    s.record(lo, loBytes);
    s.record(hi, hiBytes);
    return s;
  };
  const SegmentState once{10, 100000, 125000, 0, 0, {{100000, 125000}}};
  const auto half = static_cast<std::int64_t>(125000 * std::sqrt(2.0)); // twice the rate at 0.5
  struct Case {
    const char* name;
    std::vector<SegmentState> segments;
    double exponent;
  } cases[] = {
      {"nothing encoded twice", {once, once}, 0},
      {"rates too close to tell", {at(100000, 125000, 115000, 135000), once}, 0},
      {"one of 0.5 does not decide alone", {at(100000, 125000, 200000, half), once}, 0.7},
      {"two of 0.5 do", {at(100000, 125000, 200000, half), at(100000, 125000, 200000, half)}, 0.5},
      {"three and the usual",
       {at(100000, 100000, 200000, 200000), at(100000, 100000, 200000, 141421),
        at(100000, 100000, 200000, 400000)},
       0.95},
      {"a flat one held at 0.5",
       {at(100000, 100000, 200000, 100001), at(100000, 100000, 200000, 100001)},
       0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(clipExponent(c.segments), c.exponent, 1e-3);
  }
  // A video whose sizes hardly answer the rate: an 8 % rise takes more of the segments, and the
  // prediction follows the exponent given.
  std::vector<SegmentState> segs(10, once);
  const auto usual = planRound(segs, 1250000 * 1.08, 10000);
  const auto flat = planRound(segs, 1250000 * 1.08, 10000, 0.5);
  const auto changed = [&](const std::vector<std::int64_t>& rates) {
    std::size_t n = 0;
    double predicted = 0;
    for (std::size_t i = 0; i < segs.size(); ++i) {
      n += rates[i] != segs[i].rate;
      predicted += predictBytes(segs[i], rates[i], &rates == &flat ? 0.5 : 0);
    }
    EXPECT_NEAR(predicted, 1250000 * 1.08, 1250000 * 0.002);
    return n;
  };
  EXPECT_GT(changed(flat), changed(usual));
}

TEST(PlanRoundTest, NeverBelowTheMinimumRate) {
  std::vector<SegmentState> segs(4, SegmentState{10, 11000, 50000, 0, 0, {}});
  for (auto r : planRound(segs, 1000, 10000))
    EXPECT_GE(r, 10000);
}

TEST(FirstRoundRateTest, SpreadsWhatIsLeftOverWhatIsNotStarted) {
  // Nothing started or nothing measured yet: the plan's rate.
  EXPECT_EQ(firstRoundRate(100000, 1e6, 0, 0, 0, 50, 0, 0), 100000);
  EXPECT_EQ(firstRoundRate(100000, 1e6, 0, 0, 250000, 50, 100000, 100000), 100000);
  // Finished segments came out 10 % large: the rest gets less.
  const std::int64_t r =
      firstRoundRate(100000, 1250000, 275000, 250000, 250000, 60, 100000, 100000);
  EXPECT_LT(r, 100000);
  EXPECT_GE(r, 80000);
  // Far too small or far too large so far: moved, but only so far that the round's highest and
  // lowest rate stay within a quarter of each other, and so of their mean.
  struct Case {
    const char* name;
    double doneBytes;
    std::int64_t lowest, highest; // the round's rates so far
    std::int64_t rate;
  } cases[] = {
      {"too small, all at the plan's", 50000, 100000, 100000, 125000},
      {"too large, all at the plan's", 900000, 100000, 100000, 80000},
      {"too small, some already higher", 50000, 100000, 120000, 125000},
      {"too large, some already higher", 900000, 100000, 120000, 96000},
      {"too small, some already lower", 50000, 90000, 100000, 112500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t rate =
        firstRoundRate(100000, 1250000, c.doneBytes, 250000, 0, 80, c.lowest, c.highest);
    EXPECT_EQ(rate, c.rate);
    EXPECT_LE(static_cast<double>(std::max(rate, c.highest)),
              1.25 * static_cast<double>(std::min(rate, c.lowest)) + 1);
  }
}

TEST(ProbedRateTest, TheFirstWaveScalesTheRateWithinItsBounds) {
  struct Case {
    const char* name;
    double probeBytes, probeNominal; // the wave's bytes against its rate's nominal bytes
    double low, high;                // the rate expected, as a share of the plan's
  };
  // 100,000 bit/s over 80 s: 1,000,000 nominal bytes, the goal 1,000,000 bytes.
  const Case cases[] = {
      {"as planned", 250000, 250000, 1.0, 1.0},
      // The response rate^0.75: a change in bytes asks for a larger one in the rate.
      {"a tenth small: 15 % higher", 225000, 250000, 1.15, 1.151},
      {"a quarter large: a quarter lower", 312500, 250000, 0.742, 0.743},
      {"half: twice, the most it may rise", 125000, 250000, 2.0, 2.0},
      {"a tenth: still twice", 25000, 250000, 2.0, 2.0},
      {"four times: down to the floor of 0.4", 1000000, 250000, 0.4, 0.4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double r =
        static_cast<double>(probedRate(100000, 1e6, c.probeBytes, c.probeNominal, 1e6)) / 1e5;
    EXPECT_GE(r, c.low - 1e-5);
    EXPECT_LE(r, c.high + 1e-5);
  }
  // Nothing measured: the plan's rate.
  EXPECT_EQ(probedRate(100000, 1e6, 0, 250000, 1e6), 100000);
  EXPECT_EQ(probedRate(100000, 1e6, 250000, 0, 1e6), 100000);
}

} // namespace
} // namespace brevona
