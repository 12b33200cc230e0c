// The encoder's filter chain, alone and as MakePlanFor writes it.

#include "engine/filters.h"
#include "engine/plan.h"
#include "sources.h"
#include "tests/ci_required.h"

#include <gtest/gtest.h>

#include <clocale>

namespace brevona {
namespace {

using testing::k24_5MB;
using testing::kMiB;
using testing::source;
using testing::target;

// Stops right after "in_range=" so that each case appends its own input range, "limited" or
// "full"; the output range is limited in every case.
constexpr const char* kScale = ":flags=lanczos+accurate_rnd+full_chroma_int:in_range=";

// The order is deinterlace, rate, scale, sharpen, pixel shape, pixel format. Deinterlacing has to
// come before the scaler, which would otherwise blend lines of two fields taken at different
// moments. A fragment that isn't needed is left out entirely, with no stray comma.
TEST(FiltersTest, FragmentsInTheirFixedOrder) {
  struct Case {
    const char* name;
    bool interlaced;
    // Only the exact "pc" means full range here, so "PC" counts as limited. A yuvj pixel format
    // also means full range and wins over a stated "tv", as the case "everything, H.264" shows.
    const char* colorRange;
    const char* pixFmt;
    // 0 means that no lower rate is planned, so no fps filter is expected.
    double outFPS;
    bool av1;
    // Both must be true for the unsharp fragment; the two cases before the end of the table set
    // one each and expect none.
    bool sharpen, downscaled;
    std::string want;
  } cases[] = {
      {"progressive AV1", false, "tv", "yuv420p", 0, true, false, true,
       std::string("scale=w=1600:h=900") + kScale +
           "limited:out_range=limited,setsar=1,format=yuv420p10le"},
      {"interlaced H.265 at 25", true, "tv", "yuv420p", 25, false, false, false,
       std::string("bwdif=mode=send_frame,fps=25,scale=w=1600:h=900") + kScale +
           "limited:out_range=limited,setsar=1,format=nv12"},
      {"12.5 fps", false, "", "yuv420p", 12.5, false, false, false,
       std::string("fps=12.5,scale=w=1600:h=900") + kScale +
           "limited:out_range=limited,setsar=1,format=nv12"},
      {"12 fps, AV1", false, "", "yuv420p", 12, true, false, false,
       std::string("fps=12,scale=w=1600:h=900") + kScale +
           "limited:out_range=limited,setsar=1,format=yuv420p10le"},
      {"pc range", false, "pc", "yuv420p", 0, true, false, false,
       std::string("scale=w=1600:h=900") + kScale +
           "full:out_range=limited,setsar=1,format=yuv420p10le"},
      {"yuvj pixels", false, "", "yuvj420p", 0, false, false, false,
       std::string("scale=w=1600:h=900") + kScale + "full:out_range=limited,setsar=1,format=nv12"},
      {"range names are exact", false, "PC", "yuv420pj", 0, false, false, false,
       std::string("scale=w=1600:h=900") + kScale +
           "limited:out_range=limited,setsar=1,format=nv12"},
      {"everything, AV1", true, "pc", "yuv420p", 12, true, true, true,
       std::string("bwdif=mode=send_frame,fps=12,scale=w=1600:h=900") + kScale +
           "full:out_range=limited,unsharp=lx=3:ly=3:la=0.23:cx=3:cy=3:ca=0,setsar=1,"
           "format=yuv420p10le"},
      {"everything, H.264", true, "tv", "yuvj422p", 15, false, true, true,
       std::string("bwdif=mode=send_frame,fps=15,scale=w=1600:h=900") + kScale +
           "full:out_range=limited,unsharp=lx=5:ly=5:la=0.23:cx=5:cy=5:ca=0,setsar=1,format=nv12"},
      {"sharpen without a downscale", false, "tv", "yuv420p", 0, true, true, false,
       std::string("scale=w=1600:h=900") + kScale +
           "limited:out_range=limited,setsar=1,format=yuv420p10le"},
      {"a downscale without sharpen", false, "tv", "yuv420p", 0, false, false, true,
       std::string("scale=w=1600:h=900") + kScale +
           "limited:out_range=limited,setsar=1,format=nv12"},
  };
  for (const auto& c : cases) {
    MediaInfo info = source(3840, 2160, 30, 60);
    info.Interlaced = c.interlaced;
    info.ColorRange = c.colorRange;
    info.PixFmt = c.pixFmt;
    Plan plan;
    plan.OutW = 1600;
    plan.OutH = 900;
    plan.OutFPS = c.outFPS;
    plan.AV1 = c.av1;
    plan.Downscaled = c.downscaled;
    // The last two arguments are the short side before and after scaling, and give the sharpening
    // strength: 2160 ÷ 900 = 2.4 yields 0.23. The size in the scale fragment comes from the plan
    // instead, so it stays 1600 × 900 even where both arguments are 2160.
    EXPECT_EQ(buildFilters(info, c.sharpen, plan, 2160, c.downscaled ? 900 : 2160), c.want)
        << c.name;
  }
}

// A measured rate puts an fps filter into the chain even when the plan asks for no lower rate; a
// planned rate replaces it, so 12.5 wins over the source's 25 and there is never a second fps
// filter. The parity is written only for bottom field first.
TEST(FiltersTest, AMeasuredRateAndAnAssumedFieldOrderReachTheEncoder) {
  struct Case {
    const char* name;
    bool measured, bottomFirst;
    double outFPS;
    std::string want; // the chain up to the scaler
  } cases[] = {
      {"a stated rate", false, false, 0, "bwdif=mode=send_frame,scale="},
      {"a measured rate", true, false, 0, "bwdif=mode=send_frame,fps=25,scale="},
      {"a lower planned rate wins", true, false, 12.5, "bwdif=mode=send_frame,fps=12.5,scale="},
      {"bottom field first", false, true, 0, "bwdif=mode=send_frame:parity=bff,scale="},
  };
  for (const auto& c : cases) {
    MediaInfo info = source(720, 576, 25, 60);
    info.Interlaced = true;
    info.RateMeasured = c.measured;
    info.BottomFirst = c.bottomFirst;
    Plan plan;
    plan.OutW = 720;
    plan.OutH = 576;
    plan.OutFPS = c.outFPS;
    // Each expected prefix runs up to "scale=", so an extra filter ahead of the scaler fails the
    // case too.
    EXPECT_TRUE(buildFilters(info, false, plan, 576, 576).starts_with(c.want)) << c.name;
  }
}

// The rate filter keeps nothing of a single picture; a clone one output frame later gives it its
// frame. Sources of more frames, or of an unknown count, get the rate filter alone.
TEST(FiltersTest, ASinglePictureIsPaddedBeforeTheRateFilter) {
  // The clone lasts one frame at the output rate, not at the source's: 1 ÷ 12.5 = 0.08 s for a 25
  // fps source planned at 12.5, and 1 ÷ 30 = 0.0333… s where the measured 30 is kept. Without an
  // fps filter there is nothing to pad for, so a single picture at its stated rate goes straight
  // to the scaler.
  struct Case {
    const char* name;
    std::int64_t frames;
    bool measured;
    double fps, outFPS;
    std::string want; // the chain up to the scaler
  } cases[] = {
      {"one picture, measured rate", 1, true, 30, 0,
       "tpad=stop_duration=0.03333333333333333:stop_mode=clone,fps=30,scale="},
      {"one picture, lower planned rate", 1, false, 25, 12.5,
       "tpad=stop_duration=0.08:stop_mode=clone,fps=12.5,scale="},
      {"one picture, its own stated rate", 1, false, 25, 0, "scale="},
      {"two pictures", 2, true, 30, 0, "fps=30,scale="},
      {"count unknown", 0, true, 30, 0, "fps=30,scale="},
  };
  for (const auto& c : cases) {
    MediaInfo info = source(160, 120, c.fps, 0.1);
    info.Frames = c.frames;
    info.RateMeasured = c.measured;
    Plan plan;
    plan.OutW = 160;
    plan.OutH = 120;
    plan.OutFPS = c.outFPS;
    EXPECT_TRUE(buildFilters(info, false, plan, 120, 120).starts_with(c.want))
        << c.name << ": " << buildFilters(info, false, plan, 120, 120);
  }
}

// The expected strengths fit 0.12 + 0.08 × (short side ÷ rung − 1), rounded to two decimals. 1080
// to 720 is a ratio of 1.5 and gives 0.16; 1080 to 240 is 4.5 and would give 0.40, so the caps
// apply, 0.35 for the 5 × 5 kernel and 0.30 for AV1's 3 × 3.
TEST(FiltersTest, SharpeningGrowsWithTheDownscaleUpToACap) {
  struct Case {
    std::int64_t shortSide, rung;
    const char* fiveByFive; // H.265 and H.264
    const char* av1;
  } cases[] = {
      {2160, 900, "0.23", "0.23"}, {1080, 576, "0.19", "0.19"}, {1080, 720, "0.16", "0.16"},
      {720, 540, "0.15", "0.15"},  {1080, 240, "0.35", "0.30"}, {1080, 1078, "0.12", "0.12"},
      {2160, 144, "0.35", "0.30"},
  };
  for (const auto& c : cases) {
    Plan plan;
    // A token size: the strength must follow the short side and rung passed in, not the plan's
    // dimensions.
    plan.OutW = 2;
    plan.OutH = 2;
    plan.Downscaled = true;
    const MediaInfo info = source(1920, 1080, 30, 60);
    const std::string five = buildFilters(info, true, plan, c.shortSide, c.rung);
    EXPECT_NE(five.find(std::string("unsharp=lx=5:ly=5:la=") + c.fiveByFive + ":cx=5:cy=5:ca=0,"),
              std::string::npos)
        << five;
    // Only the codec flag changes between the two calls, so a difference in kernel or cap comes
    // from it alone.
    plan.AV1 = true;
    const std::string three = buildFilters(info, true, plan, c.shortSide, c.rung);
    EXPECT_NE(three.find(std::string("unsharp=lx=3:ly=3:la=") + c.av1 + ":cx=3:cy=3:ca=0,"),
              std::string::npos)
        << three;
  }
}

// Here the size, rate and codec are MakePlanFor's own choice, so a change in its planning shows up
// as a changed chain. For the same 4K source and target, H.264 goes down to 576 lines where AV1
// keeps 900; the ratio 2160 ÷ 576 = 3.75 then gives 0.34. The portrait source keeps its size, so
// asking for sharpening adds nothing.
TEST(FiltersTest, MakePlanForWritesTheChainOfItsPlan) {
  struct Case {
    const char* name;
    MediaInfo src;
    Options options;
    std::string want;
  } cases[] = {
      {"4K 161 s, AV1", source(3840, 2160, 30, 161), target(k24_5MB),
       std::string("scale=w=1600:h=900") + kScale +
           "limited:out_range=limited,setsar=1,format=yuv420p10le"},
      {"4K 161 s, AV1 sharpened", source(3840, 2160, 30, 161), target(k24_5MB, "", true),
       std::string("scale=w=1600:h=900") + kScale +
           "limited:out_range=limited,unsharp=lx=3:ly=3:la=0.23:cx=3:cy=3:ca=0,setsar=1,"
           "format=yuv420p10le"},
      {"4K 161 s, H.264 sharpened", source(3840, 2160, 30, 161), target(k24_5MB, "h264", true),
       std::string("scale=w=1024:h=576") + kScale +
           "limited:out_range=limited,unsharp=lx=5:ly=5:la=0.34:cx=5:cy=5:ca=0,setsar=1,"
           "format=nv12"},
      {"1080p25 7200 s, H.264", source(1920, 1080, 25, 7200), target(k24_5MB, "h264"),
       std::string("fps=12.5,scale=w=256:h=144") + kScale +
           "limited:out_range=limited,setsar=1,format=nv12"},
      {"portrait kept, sharpen asked", source(1080, 1920, 30, 60), target(k24_5MB, "", true),
       std::string("scale=w=1080:h=1920") + kScale +
           "limited:out_range=limited,setsar=1,format=yuv420p10le"},
  };
  for (auto& c : cases) {
    auto plan = MakePlanFor(c.src, "mf", c.options);
    ASSERT_TRUE(plan.has_value()) << c.name;
    EXPECT_EQ(plan->Filters, c.want) << c.name;
  }

  // An interlaced source at 29.97 fps: the plan lowers it to 25, and the rate filter must follow
  // the deinterlacer so that it drops whole pictures.
  MediaInfo ntsc = source(720, 480, 30000.0 / 1001, 120);
  ntsc.Interlaced = true;
  auto plan = MakePlanFor(ntsc, "mf", target(5 * kMiB, "hevc"));
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->Filters, std::string("bwdif=mode=send_frame,fps=25,scale=w=720:h=480") + kScale +
                               "limited:out_range=limited,setsar=1,format=nv12");
}

// In a German locale, printf-style formatting writes 12,5 and 0,23, and a comma separates filters
// in the chain, so the encoder would read a broken chain. The case needs both a fractional rate
// and a sharpening strength to cover the two numbers.
TEST(FiltersTest, NumbersIgnoreTheProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string that the pointer refers to.
  const std::string saved = old ? old : "C";
  if (!brevona::testing::setGermanLocale(LC_ALL))
    BREVONA_SKIP_OUTSIDE_CI("de_DE.UTF-8 is not installed");
  Plan plan;
  plan.OutW = 1600;
  plan.OutH = 900;
  plan.OutFPS = 12.5;
  plan.Downscaled = true;
  const std::string chain = buildFilters(source(3840, 2160, 30, 60), true, plan, 2160, 900);
  // The locale belongs to the whole process, so it is put back before the comparison and before
  // other tests run.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(chain, std::string("fps=12.5,scale=w=1600:h=900") + kScale +
                       "limited:out_range=limited,unsharp=lx=5:ly=5:la=0.23:cx=5:cy=5:ca=0,"
                       "setsar=1,format=nv12");
}

} // namespace
} // namespace brevona
