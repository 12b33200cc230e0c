// Codec choice, ladder search, frame-rate reduction, finishing and scaledDims.

#include "engine/plan.h"
#include "sources.h"

#include <gtest/gtest.h>

#include <set>

namespace brevona {
namespace {

using testing::k24_5MB;
using testing::kMiB;
using testing::source;
using testing::target;

TEST(ScaledDimsTest, KeepsTheProportionsWithEvenSidesOfAtLeastTwo) {
  struct Case {
    std::int64_t w, h, side, wantW, wantH;
  } cases[] = {
      {1920, 1080, 480, 854, 480},
      {1920, 1080, 240, 426, 240},
      {1080, 1920, 720, 720, 1280},
      {720, 405, 405, 720, 406},
      {3, 1000, 1, 2, 334},
      {1000, 3, 1, 334, 2},
      {1080, 1080, 576, 576, 576},
      {1, 1, 1, 2, 2},
      {3840, 2160, 900, 1600, 900},
      {1440, 1080, 405, 540, 406}, // 540 exactly: the width is not rounded twice
      {5, 3, 3, 6, 4},             // 5 rounds half away to 6
      {1, 1000000, 144, 144, 144000000},
  };
  for (const auto& c : cases) {
    auto [w, h] = scaledDims(c.w, c.h, c.side);
    EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h << " at " << c.side;
    EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h << " at " << c.side;
  }
}

TEST(ScaledDimsTest, SaturatesInsteadOfOverflowing) {
  constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
  for (auto [w, h, side] : {std::tuple{big, std::int64_t{1}, std::int64_t{2160}},
                            std::tuple{std::int64_t{1}, big, big}, std::tuple{big, big, big}}) {
    auto [ow, oh] = scaledDims(w, h, side);
    EXPECT_GE(ow, 2);
    EXPECT_GE(oh, 2);
    EXPECT_EQ(ow % 2, 0);
    EXPECT_EQ(oh % 2, 0);
  }
}

constexpr double kKeep = 0; // OutFPS 0: the source's own rate
constexpr std::int64_t kAny = -1;

struct PictureCase {
  const char* name;
  std::int64_t w, h;
  double fps, seconds;
  std::int64_t targetBytes;
  const char* codec;
  std::int64_t wantW, wantH;
  double wantFPS;
  std::int64_t wantPreset; // kAny: not checked
  bool downscaled;
};

constexpr PictureCase kPictureCases[] = {
    {"4K 161 s, AV1", 3840, 2160, 30, 161, k24_5MB, "", 1600, 900, kKeep, 7, true},
    {"4K 161 s, \"av1\"", 3840, 2160, 30, 161, k24_5MB, "av1", 1600, 900, kKeep, 7, true},
    {"4K 161 s, H.265", 3840, 2160, 30, 161, k24_5MB, "hevc", 1280, 720, kKeep, 0, true},
    {"4K 161 s, H.264", 3840, 2160, 30, 161, k24_5MB, "h264", 1024, 576, kKeep, 0, true},
    {"1080p60 300 s keeps 60 fps", 1920, 1080, 60, 300, k24_5MB, "", 1024, 576, kKeep, 7, true},
    {"1080p30 600 s 10 MB, AV1 pass 2", 1920, 1080, 30, 600, 10 * kMiB, "", 1024, 576, 12, kAny,
     true},
    {"1080p30 600 s 10 MB, H.265", 1920, 1080, 30, 600, 10 * kMiB, "hevc", 854, 480, 15, 0, true},
    {"1080p30 600 s 10 MB, H.264 rises to 240", 1920, 1080, 30, 600, 10 * kMiB, "h264", 426, 240,
     15, 0, true},
    {"1080p25 7200 s, AV1 pass 3", 1920, 1080, 25, 7200, k24_5MB, "", 384, 216, 12, 7, true},
    {"1080p25 7200 s, H.264", 1920, 1080, 25, 7200, k24_5MB, "h264", 256, 144, 12.5, 0, true},
    {"NTSC 120 s 5 MB, AV1", 720, 480, 30000.0 / 1001, 120, 5 * kMiB, "", 720, 480, kKeep, 6,
     false},
    {"NTSC 120 s 5 MB, H.265", 720, 480, 30000.0 / 1001, 120, 5 * kMiB, "hevc", 720, 480, 25, 0,
     false},
    {"NTSC 120 s 5 MB, H.264", 720, 480, 30000.0 / 1001, 120, 5 * kMiB, "h264", 540, 360, 15, 0,
     true},
    {"portrait 60 s, AV1 keeps", 1080, 1920, 30, 60, k24_5MB, "", 1080, 1920, kKeep, kAny, false},
    {"portrait 60 s, H.264", 1080, 1920, 30, 60, k24_5MB, "h264", 900, 1600, kKeep, 0, true},
    // 640×360 without audio at 40000 bit/s. AV1: pass 2 keeps 360 at 12 fps, though 240 would
    // meet the second threshold at 30 fps. H.265 (0.0145 < 0.016 at 360 and 12 fps): only pass 3
    // goes below the source's own short side.
    {"short side 360, AV1 pass 2", 640, 360, 30, 100, 506080, "", 640, 360, 12, kAny, false},
    {"short side 360, H.265 pass 3", 640, 360, 30, 100, 506080, "hevc", 512, 288, 12, 0, true},
};

TEST(PicturePlanTest, ChoosesSizeRateAndPreset) {
  for (const PictureCase& c : kPictureCases) {
    SCOPED_TRACE(c.name);
    const std::int64_t chans = c.targetBytes == 506080 ? 0 : 2;
    auto plan = MakePlanFor(source(c.w, c.h, c.fps, c.seconds, chans), "mf",
                            target(c.targetBytes, c.codec));
    ASSERT_TRUE(plan.has_value()) << plan.error().message;
    EXPECT_EQ(plan->OutW, c.wantW);
    EXPECT_EQ(plan->OutH, c.wantH);
    EXPECT_EQ(plan->OutFPS, c.wantFPS);
    if (c.wantPreset != kAny) {
      EXPECT_EQ(plan->AV1Preset, c.wantPreset);
    }
    EXPECT_EQ(plan->Downscaled, c.downscaled);
  }
}

TEST(PicturePlanTest, CodecChoiceIsExactAndCaseSensitive) {
  struct Case {
    const char* codec;
    bool noHEVC;
    bool hevc, av1;
  } cases[] = {
      {"", false, false, true},      {"", true, false, true},      {"av1", true, false, true},
      {"h264", false, false, false}, {"h264", true, false, false}, {"hevc", false, true, false},
      {"AV1", false, true, false},   {"H264", false, true, false}, {"x", true, false, false},
      {"av1 ", false, true, false},
  };
  for (const auto& c : cases) {
    Options o = target(k24_5MB, c.codec);
    o.NoHEVC = c.noHEVC;
    auto plan = MakePlanFor(source(1920, 1080, 30, 161), "mf", o);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->HEVC, c.hevc) << '"' << c.codec << '"' << c.noHEVC;
    EXPECT_EQ(plan->AV1, c.av1) << '"' << c.codec << '"' << c.noHEVC;
    EXPECT_EQ(plan->AV1Preset != 0, c.av1) << '"' << c.codec << '"';
  }
}

TEST(PicturePlanTest, LowQualityWhenTheFinalBitsPerPixelAreLow) {
  // The search thresholds lie above the soft limits, so 16:9 pictures stay sharp even at the
  // floor of 10000 bit/s; only a picture too wide for the smallest rung ends soft.
  struct Case {
    const char* name;
    MediaInfo src;
    std::int64_t targetBytes;
    const char* codec;
    bool low;
  } cases[] = {
      {"AV1 384x216 at 12 fps, 0.012", source(1920, 1080, 25, 7200), k24_5MB, "", false},
      {"H.264 256x144 at 12.5 fps, 0.026", source(1920, 1080, 25, 7200), k24_5MB, "h264", false},
      {"AV1 floor 320x180 at 12 fps, 0.014", source(3840, 2160, 60, 247, 0), 312500, "", false},
      {"H.265 floor 256x144 at 12 fps, 0.023", source(3840, 2160, 60, 247, 0), 312500, "hevc",
       false},
      {"H.264 floor 256x144 at 12.5 fps, 0.022", source(3840, 2160, 60, 247, 0), 312500, "h264",
       false},
      {"AV1 floor 2880x144, 0.002", source(4000, 200, 30, 247, 0), 312500, "", true},
      {"H.265 floor 2880x144, 0.002", source(4000, 200, 30, 247, 0), 312500, "hevc", true},
      {"H.264 floor 2880x144, 0.002", source(4000, 200, 30, 247, 0), 312500, "h264", true},
  };
  for (const auto& c : cases) {
    auto plan = MakePlanFor(c.src, "mf", target(c.targetBytes, c.codec));
    ASSERT_TRUE(plan.has_value()) << c.name;
    EXPECT_EQ(plan->LowQuality, c.low) << c.name;
  }
}

TEST(PicturePlanTest, NeverPlansAboveTheSourceShortSide) {
  // 2000×100 at 10000 bit/s: no rung meets the second threshold even at 12 fps, and the only
  // usable rung is the source's own; a fixed 144 would make the picture larger.
  for (const char* codec : {"", "hevc", "h264"}) {
    auto plan = MakePlanFor(source(2000, 100, 30, 247, 0), "mf", target(312500, codec));
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->OutW, 2000) << codec;
    EXPECT_EQ(plan->OutH, 100) << codec;
    EXPECT_FALSE(plan->Downscaled) << codec;
    EXPECT_TRUE(plan->LowQuality) << codec;
  }
}

TEST(PicturePlanTest, AV1NeverPlansASideBelowWhatTheEncoderTakes) {
  // SVT-AV1 refuses sides below 64: a smaller source is scaled up to that, in its proportions.
  // The other encoders take small pictures as they are.
  struct Case {
    const char* name;
    std::int64_t w, h;
    const char* codec;
    std::int64_t wantW, wantH;
  } cases[] = {
      {"48x36 AV1", 48, 36, "", 86, 64},
      {"36x48 AV1", 36, 48, "", 64, 86},
      {"32x32 AV1", 32, 32, "", 64, 64},
      {"2x2 AV1", 2, 2, "", 64, 64},
      {"64x64 AV1 kept", 64, 64, "", 64, 64},
      {"96x64 AV1 kept", 96, 64, "", 96, 64},
      {"48x36 H.264 kept", 48, 36, "h264", 48, 36},
  };
  for (const auto& c : cases) {
    auto plan = MakePlanFor(source(c.w, c.h, 25, 5), "mf", target(1 * kMiB, c.codec));
    ASSERT_TRUE(plan.has_value()) << c.name;
    EXPECT_EQ(plan->OutW, c.wantW) << c.name;
    EXPECT_EQ(plan->OutH, c.wantH) << c.name;
    EXPECT_FALSE(plan->Downscaled) << c.name;
    EXPECT_NE(plan->Filters.find("scale=w=" + std::to_string(c.wantW) +
                                 ":h=" + std::to_string(c.wantH) + ":"),
              std::string::npos)
        << c.name << ": " << plan->Filters;
  }
}

TEST(PicturePlanTest, LowerRatesDependOnTheCodec) {
  // Every budget from the floor to generous: each codec only ever plans its own lower rates, and
  // a 25 fps source never gets 25. H.264 never ends at 25 either: it lowers the rate only for a
  // rung below 360 or one that misses the threshold, and such a rung only stops the walk at 15
  // or less.
  const std::set<double> allowed[] = {{0, 25, 12}, {0, 25, 15, 12}, {0, 15, 12.5}};
  const char* codecs[] = {"", "hevc", "h264"};
  std::set<double> seen[3];
  for (double fps : {25.0, 30.0, 60.0}) {
    for (std::int64_t bytes = 312500; bytes < 400 * kMiB; bytes += bytes / 7) {
      for (int i = 0; i < 3; ++i) {
        auto plan = MakePlanFor(source(1920, 1080, fps, 247, 0), "mf", target(bytes, codecs[i]));
        ASSERT_TRUE(plan.has_value());
        EXPECT_TRUE(allowed[i].contains(plan->OutFPS)) << codecs[i] << " " << plan->OutFPS;
        if (fps == 25) {
          EXPECT_NE(plan->OutFPS, 25) << codecs[i];
        }
        seen[i].insert(plan->OutFPS);
      }
    }
  }
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(seen[i], allowed[i]) << codecs[i];
}

TEST(PicturePlanTest, AV1PresetFollowsTheWork) {
  // Work = rate × duration × pixels, no audio, kept at 1920×1080 and 30 fps by a large budget.
  struct Case {
    double seconds;
    std::int64_t preset;
  } cases[] = {{16, 5}, {16.1, 6}, {48, 6}, {48.3, 7}, {128, 7}, {128.7, 8}, {321, 8}, {322, 9}};
  for (const auto& c : cases) {
    auto plan = MakePlanFor(source(1920, 1080, 30, c.seconds, 0), "mf", target(4000 * kMiB));
    ASSERT_TRUE(plan.has_value());
    ASSERT_EQ(plan->OutH, 1080) << c.seconds;
    EXPECT_EQ(plan->AV1Preset, c.preset) << c.seconds;
  }
}

TEST(PicturePlanTest, AV1PresetIsRaisedWhereTheEncoderDemandsIt) {
  // A short clip kept at its own size with a large budget plans the slowest preset; beyond
  // 21,012,480 luma samples (counted in blocks of 8) the encoder takes none slower than 8.
  struct Case {
    std::int64_t w, h;
    std::int64_t preset;
  } cases[] = {
      {7680, 4320, 8}, {5120, 4104, 5}, {5122, 4104, 8}, {5116, 4106, 8},
      {5112, 4104, 5}, {4096, 4096, 5}, {3840, 2160, 5},
  };
  for (const auto& c : cases) {
    auto plan = MakePlanFor(source(c.w, c.h, 1, 0.5, 0), "mf", target(4000 * kMiB));
    ASSERT_TRUE(plan.has_value());
    ASSERT_EQ(plan->OutW, c.w);
    ASSERT_EQ(plan->OutH, c.h);
    EXPECT_EQ(plan->AV1Preset, c.preset) << c.w << "x" << c.h;
  }
  // A preset already faster stays.
  auto fast = MakePlanFor(source(7680, 4320, 60, 300, 0), "mf", target(4000 * kMiB));
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(fast->AV1Preset, 9);
}

TEST(PicturePlanTest, AV1VideoRateIsHeldAtTheEncodersMaximum) {
  // 4096×4096 for 2 s at 50 MB: 207 Mbit/s of budget, none of it for audio.
  struct Case {
    const char* codec;
    std::int64_t want;
  } cases[] = {
      {"", 100'000'000}, {"av1", 100'000'000}, {"h264", 207'198'617}, {"hevc", 207'198'617}};
  for (const auto& c : cases) {
    auto plan = MakePlanFor(source(4096, 4096, 25, 2, 0), "mf", target(50 * kMiB, c.codec));
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->VideoBitrate, c.want) << c.codec;
    EXPECT_EQ(maxVideoBitrate(*plan) == plan->VideoBitrate, plan->AV1) << c.codec;
  }
}

} // namespace
} // namespace brevona

namespace brevona {
namespace {

using testing::source;

TEST(PlanOneStepDownTest, ASmallerPictureThenALowerFrameRateThenNothing) {
  // A 3-minute 640×360 clip at 30 fps with AV1: the steps run down the fixed rungs below 360,
  // then, at the smallest picture SVT-AV1 takes, to lower frame rates.
  const MediaInfo m = source(640, 360, 30, 180, 0);
  Options o;
  o.TargetBytes = 20 * 1048576;
  auto plan = MakePlanFor(m, "mf", o);
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->OutH, 360);
  ASSERT_EQ(plan->OutFPS, 0);
  struct Step {
    std::int64_t h;
    double fps;
  };
  const Step want[] = {{288, 0},  {240, 0},  {216, 0},  {180, 0}, {144, 0},
                       {144, 25}, {144, 15}, {144, 12}, {144, 10}};
  for (const Step& s : want) {
    SCOPED_TRACE(std::to_string(s.h) + " at " + std::to_string(s.fps));
    auto next = planOneStepDown(m, o, *plan);
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(next->OutH, s.h);
    EXPECT_EQ(next->OutFPS, s.fps);
    EXPECT_EQ(next->VideoBitrate, plan->VideoBitrate);
    EXPECT_TRUE(next->LowQuality);
    EXPECT_NE(next->Filters, plan->Filters);
    EXPECT_NE(next->Filters.find("h=" + std::to_string(s.h)), std::string::npos) << next->Filters;
    plan = std::move(next);
  }
  const auto end = planOneStepDown(m, o, *plan);
  EXPECT_FALSE(end);
}

} // namespace
} // namespace brevona
