// The size-targeting job against the stand-in engine: fit check, attempts and corrections,
// calibration, the H.265 trial, progress, and what the job leaves behind.

#include "stand_in_world.h"

#include "i18n/catalog.h"

#include <cmath>

namespace brevona {
namespace {

using testing::Source;
using testing::StandInJob;

// At 10 s without audio this target plans exactly 1,000,000 bit/s of video (0.988 × 8 × T ÷ 10).
constexpr std::int64_t kMillionAt10s = 1265183;

std::string bytes(std::int64_t n) {
  return "=" + std::to_string(n);
}

using JobTest = StandInJob;

TEST_F(JobTest, FitCheck) {
  struct Case {
    const char* name;
    std::int64_t size;
    bool alreadySmall;
  };
  const Case cases[] = {
      {"size equal to the target", kMillionAt10s, true},
      {"one byte smaller", kMillionAt10s - 1, true},
      {"one byte more starts", kMillionAt10s + 1, false},
      {"size 0 (unknown) starts", 0, false},
  };
  for (const auto& c : cases) {
    describe({.size = c.size});
    encodes({{"attempt", bytes(1260000)}});
    const auto r = compress(target(kMillionAt10s));
    if (c.alreadySmall) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().isAlreadySmall()) << c.name;
      EXPECT_EQ(r.error().message, "already small enough");
      EXPECT_TRUE(calls("attempt").empty()) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(r->Size, 1260000) << c.name;
    }
    expectNothingLeft();
    std::filesystem::remove_all(outDir);
    std::filesystem::create_directory(outDir);
    std::filesystem::remove(joinPath(ctl, "calls"));
  }
}

TEST_F(JobTest, StopsBetweenFloorAndTarget) {
  // 25 MB: the floor is 25,952,256.
  constexpr std::int64_t kTarget = 26214400;
  struct Case {
    const char* name;
    std::int64_t first;
    int attempts;
  };
  const Case cases[] = {
      {"99.5 % stops at once", 26083328, 1},
      {"the floor itself stops", 25952256, 1},
      {"the target itself stops", kTarget, 1},
      {"one byte below the floor goes on", 25952255, 2},
      {"one byte above the target goes on", kTarget + 1, 2},
  };
  for (const auto& c : cases) {
    describe({});
    encodes({{"attempt", bytes(c.first) + "," + bytes(26000000)}});
    const auto r = compress(target(kTarget));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(r->Attempts, c.attempts) << c.name;
    EXPECT_EQ(calls("attempt").size(), static_cast<std::size_t>(c.attempts)) << c.name;
    std::filesystem::remove_all(outDir);
    std::filesystem::create_directory(outDir);
    std::filesystem::remove(joinPath(ctl, "calls"));
  }
}

TEST_F(JobTest, CorrectionOfTheVideoBitrate) {
  struct Case {
    const char* name;
    double ofTarget;
    const char* next;
  };
  const Case cases[] = {
      {"98 % raises by 0.993/0.98", 0.98, "1013265"},
      {"110 % lowers by 0.993/1.1", 1.10, "902727"},
      {"three times is clamped to 0.4", 3.0, "400000"},
      {"half is clamped to 1.6", 0.5, "1600000"},
  };
  for (const auto& c : cases) {
    describe({});
    const auto first = static_cast<std::int64_t>(std::llround(c.ofTarget * kMillionAt10s));
    encodes({{"attempt", bytes(first) + "," + bytes(1260000)}});
    log = {};
    const auto r = compress(target(kMillionAt10s));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    const auto runs = calls("attempt");
    ASSERT_EQ(runs.size(), 2u) << c.name;
    EXPECT_EQ(argAfter(runs[0], "-b:v"), "1000000") << c.name;
    EXPECT_EQ(argAfter(runs[1], "-b:v"), c.next) << c.name;
    const std::vector<std::string> line = {"attempt 1: video 1000000 bit/s -> " +
                                           std::to_string(first) + " bytes"};
    EXPECT_EQ(logLines("attempt 1:"), line) << c.name;
    std::filesystem::remove_all(outDir);
    std::filesystem::create_directory(outDir);
    std::filesystem::remove(joinPath(ctl, "calls"));
  }
}

TEST_F(JobTest, AudioBytesAreTakenOutOfBothSides) {
  // 300 s of stereo at 50 MB plans 96,000 bit/s of Opus (3,600,000 bytes) and 1,285,324 of
  // video. The first sample fails, so calibration leaves the bitrate alone.
  constexpr std::int64_t kTarget = 52428800;
  describe({.duration = 300, .audioChans = 2});
  // (0.993 × T − 3,600,000) ÷ (42,369,439 − 3,600,000) is 1.25 to within 1e-8.
  encodes({{"sample", "fail"}, {"attempt", bytes(42369439) + "," + bytes(52166656)}});
  const auto r = compress(target(kTarget));
  ASSERT_TRUE(r) << r.error().message;
  const auto runs = calls("attempt");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(argAfter(runs[0], "-b:a"), "96000");
  EXPECT_EQ(argAfter(runs[0], "-b:v"), "1285324");
  EXPECT_EQ(argAfter(runs[1], "-b:v"), "1606654");
  EXPECT_EQ(r->Size, 52166656);
}

TEST_F(JobTest, LowestRateStillOverPlansOneStepDownUntilTheLadderGivesOut) {
  // 100,000 bit/s planned; every encode comes out a hundred times too large: 100,000, 40,000,
  // 16,000, then the lowest rate a plan asks for (10,000). Over even there, the job plans a smaller
  // picture (one step down the ladder each time, at most four times) instead of failing at once,
  // and ends unreached when none fits.
  constexpr std::int64_t kTarget = 126519;
  describe({});
  encodes({{"attempt", "x100"}});
  const auto r = compress(target(kTarget));
  ASSERT_FALSE(r) << log.text();
  EXPECT_FALSE(r.error().isCancelled());
  EXPECT_EQ(r.error().message,
            "the target size of 0.12 MB could not be reached; no file was saved");
  const auto runs = calls("attempt");
  ASSERT_EQ(runs.size(), 8u);
  const std::vector<std::string> rates = {"100000", "40000", "16000", "10000",
                                          "10000",  "10000", "10000", "10000"};
  for (std::size_t i = 0; i < runs.size(); ++i)
    EXPECT_EQ(argAfter(runs[i], "-b:v"), rates[i]) << i;
  EXPECT_EQ(logLines("plan again one step down: ").size(), 4u) << log.text();
  // Every re-plan changes the picture or its frame rate.
  for (std::size_t i = 4; i < runs.size(); ++i)
    EXPECT_NE(argAfter(runs[i], "-vf"), argAfter(runs[i - 1], "-vf")) << i;
  EXPECT_TRUE(testing::listDir(outDir).empty());
  expectNothingLeft();
}

TEST_F(JobTest, LowestRateStillOverOnTheSmallerPictureFitsAndIsSaved) {
  // Over at every rate down to the lowest; the smaller picture at the lowest rate fits (94.8 %),
  // and a raise does not move its size, so that fit is saved with the smaller plan.
  constexpr std::int64_t kTarget = 126519;
  for (const JobMethod method : {JobMethod::WholeFile, JobMethod::Segmented}) {
    SCOPED_TRACE(method == JobMethod::WholeFile ? "whole file" : "segmented");
    describe({});
    if (method == JobMethod::WholeFile)
      encodes({{"attempt", "x100,x100,x100,x100,=120000"}});
    else
      encodes({{"join", "=200000,=180000,=170000,=160000,=120000"}, {"segment", "0.01:0"}});
    log = {};
    const auto r = compress(target(kTarget, method));
    ASSERT_TRUE(r) << r.error().message << "\n" << log.text();
    EXPECT_EQ(r->Size, 120000);
    EXPECT_EQ(logLines("plan again one step down: ").size(), 1u) << log.text();
    EXPECT_LT(r->Plan.OutH, 240);
    EXPECT_EQ(r->Plan.VideoBitrate, 10000);
    expectNothingLeft();
    std::filesystem::remove_all(outDir);
    std::filesystem::create_directory(outDir);
    std::filesystem::remove(joinPath(ctl, "calls"));
  }
}

TEST_F(JobTest, AV1RateHeldAtTheEncodersMaximumSavesASmallerFile) {
  // 4096×4096 for 1 s at 20 MB: 166 Mbit/s of budget, above the 100 Mbit/s the encoder takes.
  // The encode at the maximum comes out below the floor, and no higher rate can be asked for.
  describe({.duration = 1, .width = 4096, .height = 4096});
  encodes({{"attempt", "x1"}});
  const auto r = compress(target(20 * 1048576));
  ASSERT_TRUE(r) << r.error().message;
  const auto runs = calls("attempt");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(argAfter(runs[0], "-b:v"), "100000000");
  EXPECT_EQ(r->Size, 12500000);
  EXPECT_EQ(logLines("video bit rate held at the encoder's maximum of 100000000 bit/s").size(), 1u)
      << log.text();
}

TEST_F(JobTest, BitrateBetweenThePlansMinimumAnd30000StillGetsItsAttempt) {
  // 20,000 bit/s planned, the first encode 1.4 % over: the correction to 19,585 bit/s would be the
  // same rate to SVT-AV1, which takes whole kbit/s, so 19,000 is tried, and fits.
  constexpr std::int64_t kTarget = 25304; // 0.988 × 8 × T ÷ 10 = 20,000
  describe({});
  encodes({{"attempt", bytes(25658) + "," + bytes(25100)}});
  const auto r = compress(target(kTarget));
  ASSERT_TRUE(r) << r.error().message;
  const auto runs = calls("attempt");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(argAfter(runs[0], "-b:v"), "20000");
  EXPECT_EQ(argAfter(runs[1], "-b:v"), "19000");
  EXPECT_EQ(r->Size, 25100);
}

TEST_F(JobTest, BestKeepsTheLargestFit) {
  // 95 % fits, then 101 % every time after: attempt 3 is a secant step through attempts 1 and 2,
  // inside the bracket they make, and the saved file is attempt 1. Attempt 4 gives the same size at
  // a rate 3 % lower: the encoder no longer answers, so the job saves what it kept instead of
  // encoding on.
  describe({});
  encodes({{"attempt", bytes(1201924) + "," + bytes(1277835)}});
  const auto r = compress(target(kMillionAt10s));
  ASSERT_TRUE(r) << r.error().message;
  const auto runs = calls("attempt");
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(argAfter(runs[1], "-b:v"), "1045263");
  EXPECT_EQ(argAfter(runs[2], "-b:v"), "1032515");
  EXPECT_EQ(r->Attempts, 4);
  EXPECT_EQ(r->Size, 1201924);
  EXPECT_EQ(testing::readAll(r->Path).substr(0, 10), "attempt 1\n");
}

TEST_F(JobTest, AttemptsEndOnceTheyCannotImproveTheKeptFile) {
  // Sizes as fractions of the target (x: bytes follow the rate; =: exactly these bytes).
  struct Case {
    const char* name;
    const char* sizes;
    std::size_t attempts;
    std::int64_t saved;
  };
  const Case cases[] = {
      // A tiny clip at its encoder's floor: the size stays put whatever the rate.
      {"the same size at rising rates", "=900000", 2, 900000},
      // Noisy, never byte-identical, and never answering the rate.
      {"sizes within the noise at rising rates", "=900000,=900400,=899700,=900200", 2, 900400},
      // Over, under, over: with encodes that repeat their sizes this is a bracket, narrowed until
      // the encoder (here one that no longer answers) cannot resolve it.
      {"swinging across the window", "=1280000,=1240000,=1279000,=1241000", 6, 1241000},
      {"swinging from below", "=1240000,=1280000,=1245000,=1279000", 5, 1245000},
      // Under, over, under from far off: still converging, so it is corrected on into the window.
      {"a swing from far off", "=830000,=1614000,=1148700,=1258000", 4, 1258000},
      // Close over, and under by more than the encoder's noise: the next correction may land.
      {"a swing still wider than the noise", "=1140000,=1266500,=1218000,=1256000", 4, 1256000},
      // A rate that answers keeps its attempts, the last one landing in the window. The stand-in's
      // answer changes after the first encode, so the secant through it misses once.
      {"an answering encoder is corrected on", "x0.8,x0.9", 4, 0},
  };
  for (const auto& c : cases) {
    describe({});
    encodes({{"attempt", c.sizes}});
    log = {};
    const auto r = compress(target(kMillionAt10s));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(calls("attempt").size(), c.attempts) << c.name;
    EXPECT_EQ(r->Attempts, static_cast<int>(c.attempts)) << c.name;
    const bool inWindow = r->Size >= kMillionAt10s * 99 / 100;
    if (c.saved > 0) {
      EXPECT_EQ(r->Size, c.saved) << c.name;
      EXPECT_EQ(logLines("attempts end:").size(), inWindow ? 0u : 1u) << c.name;
    } else {
      EXPECT_GE(r->Size, kMillionAt10s * 99 / 100) << c.name;
      EXPECT_TRUE(logLines("attempts end:").empty()) << c.name;
    }
    EXPECT_LE(r->Size, kMillionAt10s) << c.name;
    expectNothingLeft();
    std::filesystem::remove_all(outDir);
    std::filesystem::create_directory(outDir);
    std::filesystem::remove(joinPath(ctl, "calls"));
  }
}

TEST_F(JobTest, SizesThatIgnoreASmallCorrectionOverTheTargetGetAClearlyLowerRate) {
  // Just over the target, and the encoder's size stays put for small changes of the rate (its
  // sizes move in steps): with nothing kept yet, the job neither gives up nor asks again for
  // nearly the same rate.
  describe({});
  encodes({{"attempt", "=1270000,=1270000,=1270000,=1260000"}});
  const auto r = compress(target(kMillionAt10s));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Attempts, 4);
  EXPECT_EQ(r->Size, 1260000);
  const auto runs = calls("attempt");
  ASSERT_EQ(runs.size(), 4u);
  const auto rate = [&](std::size_t i) {
    for (std::size_t k = 0; k + 1 < runs[i].size(); ++k)
      if (runs[i][k] == "-b:v") return std::stod(runs[i][k + 1]);
    return 0.0;
  };
  EXPECT_LE(rate(2), 0.97 * rate(1) + 1);
  EXPECT_LE(rate(3), 0.97 * rate(2) + 1);
  expectNothingLeft();
}

TEST_F(JobTest, EightAttemptsBelowTheFloorSaveTheLargest) {
  describe({});
  encodes({{"attempt", "=600000,=700000,=800000,=1200000,=900000,=1000000,=1100000,=1150000"}});
  const auto r = compress(target(kMillionAt10s));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Attempts, 8);
  EXPECT_EQ(r->Size, 1200000);
  EXPECT_EQ(testing::readAll(r->Path).substr(0, 10), "attempt 4\n");
  EXPECT_EQ(logLines("attempt ").size(), 8u);
  expectNothingLeft();
}

TEST_F(JobTest, SavesBesideTheSourceUnlessOutDirIsSet) {
  describe({});
  encodes({{"attempt", bytes(1260000)}});
  Options o = target(kMillionAt10s);
  o.OutDir.clear();
  o.Label = "1.2MB";
  const auto r = compress(o);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Path, joinPath(srcDir, "clip_Brevona_1.2MB.mp4"));
  EXPECT_EQ(testing::readAll(source), "source bytes");
  EXPECT_EQ(r->Plan.OutW, 320);
  EXPECT_EQ(r->Plan.OutH, 240);
}

TEST_F(JobTest, CalibrationFactorIsClamped) {
  // 120 s at this target plans 1,000,000 bit/s; five 10 s samples expect 6,250,000 bytes.
  constexpr std::int64_t kTarget = 15182187;
  struct Case {
    const char* name;
    const char* sample;
    const char* line;
    const char* bitrate;
  };
  const Case cases[] = {
      {"twice as large gives 0.6", "x2",
       "calibration: samples 12500000 bytes, expected 6250000, factor 0.600", "600000"},
      {"half as large gives 1.8", "x0.5",
       "calibration: samples 3125000 bytes, expected 6250000, factor 1.800", "1800000"},
  };
  for (const auto& c : cases) {
    describe({.duration = 120});
    encodes({{"sample", c.sample}, {"attempt", bytes(15100000)}});
    log = {};
    const auto r = compress(target(kTarget));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(calls("sample").size(), 5u) << c.name;
    EXPECT_EQ(logLines("calibration:"), std::vector<std::string>{c.line}) << c.name;
    EXPECT_EQ(argAfter(calls("attempt").at(0), "-b:v"), c.bitrate) << c.name;
    std::filesystem::remove_all(outDir);
    std::filesystem::create_directory(outDir);
    std::filesystem::remove(joinPath(ctl, "calls"));
  }
}

TEST_F(JobTest, OnlySourcesLongerThan60sAreCalibrated) {
  struct Case {
    double duration;
    std::size_t samples;
  };
  for (const Case c : {Case{60, 0}, Case{60.5, 5}}) {
    describe({.duration = c.duration});
    encodes({{"attempt", bytes(7950000)}});
    log = {};
    const auto r = compress(target(8000000));
    ASSERT_TRUE(r) << c.duration << ": " << r.error().message;
    EXPECT_EQ(calls("sample").size(), c.samples) << c.duration;
    EXPECT_EQ(logLines("calibration:").size(), c.samples ? 1u : 0u) << c.duration;
    std::filesystem::remove_all(outDir);
    std::filesystem::create_directory(outDir);
    std::filesystem::remove(joinPath(ctl, "calls"));
  }
}

TEST_F(JobTest, ShortLastSampleCountsOnlyWhatItRead) {
  // 61 s, AV1, 800,000 bit/s: samples at 6.10 … 54.90; the last one can only read 6.1 s, so an
  // encoder that hits its rate exactly gives the factor 1.
  describe({.duration = 61});
  encodes({{"sample", "x1"}, {"attempt", bytes(6150000)}});
  const auto r = compress(target(6174090));
  ASSERT_TRUE(r) << r.error().message;
  std::vector<std::string> starts, lengths;
  for (const auto& args : calls("sample")) {
    starts.push_back(argAfter(args, "-ss"));
    lengths.push_back(argAfter(args, "-t"));
    EXPECT_EQ(argAfter(args, "-b:v"), "800000");
  }
  EXPECT_EQ(starts, (std::vector<std::string>{"6.10", "18.30", "30.50", "42.70", "54.90"}));
  EXPECT_EQ(lengths, std::vector<std::string>(5, "10.0"));
  EXPECT_EQ(logLines("calibration:"),
            std::vector<std::string>{
                "calibration: samples 4610000 bytes, expected 4610000, factor 1.000"});
  EXPECT_EQ(argAfter(calls("attempt").at(0), "-b:v"), "800000");
}

TEST_F(JobTest, FailingSampleEndsCalibrationWithWhatWasMeasured) {
  describe({.duration = 120});
  encodes({{"sample", "x0.8,fail"}, {"attempt", bytes(15100000)}});
  const auto r = compress(target(15182187));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(calls("sample").size(), 2u);
  EXPECT_EQ(logLines("calibration:"),
            std::vector<std::string>{
                "calibration: samples 1000000 bytes, expected 1250000, factor 1.250"});
  EXPECT_EQ(argAfter(calls("attempt").at(0), "-b:v"), "1250000");
  // Progress: 0.01, after the first of five 10 s samples its share of the job's expected work
  // (50 s of samples and 2.5 encodes of 120 s), then the first attempt from there: the samples
  // not encoded are spread over the rest, not jumped over.
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps[1].message, "Estimating the right bitrate …");
  EXPECT_DOUBLE_EQ(steps[1].fraction, 0.01);
  EXPECT_EQ(steps[2].message, "Estimating the right bitrate …");
  EXPECT_DOUBLE_EQ(steps[2].fraction, 0.01 + 0.96 * 10 / (50 + 2.5 * 120));
  EXPECT_EQ(steps[3].message, "Encoding (320×240) …");
  EXPECT_DOUBLE_EQ(steps[3].fraction, steps[2].fraction);
}

TEST_F(JobTest, ProgressSequence) {
  describe({});
  encodes({{"attempt", bytes(1239879) + "," + bytes(1277835) + "," + bytes(1260000)}});
  const auto r = compress(target(kMillionAt10s));
  ASSERT_TRUE(r) << r.error().message;
  const std::string enc = "Encoding (320×240) …";
  const std::string c1 = "Size correction 1: encoding …";
  const std::string c2 = "Size correction 2: encoding …";
  // The stand-in reports half-way under both keys; each run ends with 1. The band from 0.01 to
  // 0.97 is the job's work: the first encode of 2.5 expected takes 1 ÷ 2.5 of it; 2 % under, 1.4
  // more are expected, so the first correction takes 1 ÷ 1.4 of what is left; 1 % over, again
  // 1.4, and the second correction 1 ÷ 1.4 of the rest. Saving takes 0.99, the result 1.
  const double first = 0.01 + 0.96 / 2.5;
  const double second = first + (0.97 - first) / 1.4;
  const double third = second + (0.97 - second) / 1.4;
  const std::vector<testing::ProgressStep> want = {{"Analysing video …", 0},
                                                   {enc, 0.01},
                                                   {enc, (0.01 + first) / 2},
                                                   {enc, (0.01 + first) / 2},
                                                   {enc, first},
                                                   {c1, first},
                                                   {c1, (first + second) / 2},
                                                   {c1, (first + second) / 2},
                                                   {c1, second},
                                                   {c2, second},
                                                   {c2, (second + third) / 2},
                                                   {c2, (second + third) / 2},
                                                   {c2, third},
                                                   {"Saving …", 0.99},
                                                   {"Done", 1}};
  ASSERT_EQ(steps.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(steps[i].message, want[i].message) << i;
    EXPECT_NEAR(steps[i].fraction, want[i].fraction, 1e-12) << i;
  }
}

TEST_F(JobTest, ProgressOfFourCorrectionsOnlyMovesOnAndReaches1WhenSaved) {
  describe({});
  // Far too small four times, then a fit: the first encode and four corrections.
  encodes({{"attempt", "=600000,=700000,=800000,=900000," + bytes(1260000)}});
  const auto r = compress(target(kMillionAt10s));
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->Attempts, 5);
  ASSERT_FALSE(steps.empty());
  int corrections = 0;
  std::string last;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    if (i > 0) {
      EXPECT_GE(s.fraction, steps[i - 1].fraction) << i << " " << s.message;
    }
    if (s.message != "Done") {
      EXPECT_LT(s.fraction, 1) << i << " " << s.message;
    }
    if (s.message.starts_with("Size correction")) {
      if (s.message != last) ++corrections;
      // The encode's own fraction is known while it runs, and below 1 until it has ended: the
      // time it still needs is never given as 0 while it runs.
      EXPECT_GE(s.step, 0) << i;
      EXPECT_LE(s.step, 1) << i;
    }
    last = s.message;
  }
  EXPECT_EQ(corrections, 4);
  EXPECT_EQ(steps.back().message, "Done");
  EXPECT_EQ(steps.back().fraction, 1);
  EXPECT_EQ(steps[steps.size() - 2].message, "Saving …");
}

TEST_F(JobTest, JobLogLines) {
  describe({.audioChans = 2});
  encodes({{"attempt", bytes(1260000)}});
  const auto r = compress(target(kMillionAt10s));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(logLines("source: "),
            std::vector<std::string>{
                "source: {Duration:10 Size:100000000 Width:320 Height:240 FPS:25 PixFmt:yuv420p "
                "ColorRange: ColorSpace: ColorPrim: ColorTrc: Interlaced:false VideoCodec:h264 "
                "HasAudio:true AudioChans:2 VideoIndex:0 AudioIndex:1 HDR:false}"});
  const auto plan = logLines("plan: ");
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_TRUE(plan[0].starts_with("plan: {OutW:320 OutH:240 VideoBitrate:"));
  EXPECT_TRUE(plan[0].ends_with(" AV1:true AV1Preset:5} encoder: mf")) << plan[0];
  EXPECT_EQ(logLines("run: ffmpeg ").size(), 1u);
}

TEST_F(JobTest, HevcTrial) {
  const std::string refused = "encoding failed: stand-in: the encoder refused this run";
  struct Case {
    const char* name;
    const char* trials;
    std::vector<std::string> lines;
    const char* planned; // the plan line's codec flags
    const char* encoder;
  };
  const Case cases[] = {
      {"software works", "x1", {}, "HEVC:true HEVCHW:false", "libx265"},
      {"\"0\" fails, \"1\" works",
       "fail,x1",
       {"hevc_mf hw=0 not usable: " + refused},
       "HEVC:true HEVCHW:true",
       "libx265"},
      {"an empty trial file does not count",
       "empty,x1",
       {"hevc_mf hw=0 not usable: <nil>"},
       "HEVC:true HEVCHW:true",
       "libx265"},
      {"both fail: planned again without H.265",
       "fail",
       {"hevc_mf hw=0 not usable: " + refused, "hevc_mf hw=1 not usable: " + refused},
       "HEVC:false HEVCHW:false",
       "libx264"},
  };
  for (const auto& c : cases) {
    describe({});
    encodes({{"hevc", c.trials}, {"attempt", bytes(1260000)}});
    log = {};
    Options o = target(kMillionAt10s);
    o.Codec = "hevc";
    const auto r = compress(o);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(logLines("hevc_mf "), c.lines) << c.name;
    const auto plan = logLines("plan: ");
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_NE(plan[0].find(c.planned), std::string::npos) << c.name << ": " << plan[0];
    EXPECT_EQ(argAfter(calls("attempt").at(0), "-c:v"), c.encoder) << c.name;
    // The trial file sat in a private folder of its own under its own name, and both are gone.
    for (const auto& trial : calls("hevc")) {
      const std::string file = trial.back();
      EXPECT_EQ(std::filesystem::path(file).filename(),
                "Brevona-hevctest-" + std::to_string(::getpid()) + ".mp4");
      EXPECT_TRUE(std::filesystem::path(file).parent_path().filename().string().starts_with(
          "Brevona-hevctest-"));
      EXPECT_EQ(std::filesystem::path(file).parent_path().parent_path(), tmp);
    }
    expectNothingLeft();
    std::filesystem::remove_all(outDir);
    std::filesystem::create_directory(outDir);
    std::filesystem::remove(joinPath(ctl, "calls"));
  }
}

TEST_F(JobTest, FailingAttemptEndsTheJobWithTheEncoderError) {
  describe({});
  encodes({{"attempt", "fail"}});
  const auto r = compress(target(kMillionAt10s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "encoding failed: stand-in: the encoder refused this run");
  EXPECT_TRUE(testing::listDir(outDir).empty());
  expectNothingLeft();
}

TEST_F(JobTest, ProbeAndPlanErrorsPassUnchanged) {
  describe({.duration = 3600, .audioChans = 2});
  encodes({});
  auto r = compress(target(5242880)); // far too small for an hour
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, T("e_toolong", Num(1, 5.0), Num(0, 60.0)));

  testing::writeAll(joinPath(ctl, "probe.json"), "not json");
  r = compress(target(5242880));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("unexpected analysis result: ")) << r.error().message;
  expectNothingLeft();
}

} // namespace
} // namespace brevona
