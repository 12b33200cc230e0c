// Bit budget, audio plan, video bit rate and the one failure.

#include "engine/plan.h"
#include "i18n/catalog.h"
#include "sources.h"

#include <gtest/gtest.h>

#include <limits>

namespace brevona {
namespace {

using testing::k24_5MB;
using testing::kMiB;
using testing::source;
using testing::target;

// Each row gives a source length, a byte target and a channel count, with the split MakePlanFor
// must return. Audio and video are in bits per second and add up to the total, target × 7.904 ÷
// seconds cut to a whole number. For 24.5 MB over 161 s that is 25,690,112 × 7.904 ÷ 161 =
// 1,261,208; 96,000 goes to audio and 1,165,208 is left for video.
struct BudgetCase {
  const char* name;
  double seconds;
  std::int64_t targetBytes;
  std::int64_t audioChans; // 0: no audio
  // Steps down as the total falls: for stereo 128,000 from a total of 3,000,000, 96,000 from
  // 1,000,000, 64,000 from 300,000, and on down to 16,000 below 60,000. A mono source gets two
  // thirds of its step, cut to a whole number: 128,000 × 2 ÷ 3 = 85,333.
  std::int64_t audio;
  std::int64_t video;
  // True in the rows with audio whose total is under 300,000; without audio it stays false even at
  // 10,000.
  bool low;
  // True in the rows with a one-channel source, and for stereo once the total is under 100,000.
  bool mono;
};

// At 247 s, TargetBytes = bound × 247 ÷ 7.904 gives a total of exactly the bound, and one byte
// less falls just below it (likewise at 494 s).
constexpr BudgetCase kBudgetCases[] = {
    {"stereo 161 s at 24.5 MB", 161, k24_5MB, 2, 96000, 1165208, false, false},
    {"stereo 600 s at 10 MB", 600, 10 * kMiB, 2, 32000, 106132, true, false},
    {"exactly 3 000 000", 247, 93750000, 2, 128000, 3000000 - 128000, false, false},
    {"just below 3 000 000", 247, 93749999, 2, 96000, 2999999 - 96000, false, false},
    {"exactly 1 000 000", 247, 31250000, 2, 96000, 1000000 - 96000, false, false},
    {"just below 1 000 000", 247, 31249999, 2, 64000, 999999 - 64000, false, false},
    {"exactly 300 000", 247, 9375000, 2, 64000, 300000 - 64000, false, false},
    {"just below 300 000", 247, 9374999, 2, 48000, 299999 - 48000, true, false},
    {"exactly 150 000", 247, 4687500, 2, 48000, 150000 - 48000, true, false},
    {"just below 150 000", 247, 4687499, 2, 32000, 149999 - 32000, true, false},
    {"exactly 100 000", 247, 3125000, 2, 32000, 100000 - 32000, true, false},
    {"just below 100 000", 247, 3124999, 2, 24000, 99999 - 24000, true, true},
    {"exactly 60 000", 247, 1875000, 2, 24000, 60000 - 24000, true, true},
    {"just below 60 000", 247, 1874999, 2, 16000, 59999 - 16000, true, true},
    {"mono at 2 000 000", 247, 62500000, 1, 64000, 2000000 - 64000, false, true},
    {"mono at 3 000 000", 247, 93750000, 1, 85333, 3000000 - 85333, false, true},
    {"mono at 26 000", 247, 812500, 1, 10666, 26000 - 10666, true, true},
    {"mono leaving exactly 10000", 494, 1291625, 1, 10666, 10000, true, true},
    {"six channels are not mono", 247, 62500000, 6, 96000, 2000000 - 96000, false, false},
    {"no audio", 161, k24_5MB, 0, 0, 1261208, false, false},
    {"no audio at exactly 10000", 247, 312500, 0, 0, 10000, false, false},
};

TEST(BudgetTest, SplitsTheTotalBetweenAudioAndVideo) {
  for (const BudgetCase& c : kBudgetCases) {
    SCOPED_TRACE(c.name);
    auto plan =
        MakePlanFor(source(1920, 1080, 30, c.seconds, c.audioChans), "mf", target(c.targetBytes));
    // Ends the test at the first case without a plan, because the checks below read through it.
    ASSERT_TRUE(plan.has_value()) << plan.error().message;
    EXPECT_EQ(plan->AudioBitrate, c.audio);
    EXPECT_EQ(plan->VideoBitrate, c.video);
    EXPECT_EQ(plan->LowAudio, c.low);
    EXPECT_EQ(plan->MonoAudio, c.mono);
    EXPECT_EQ(plan->Opus, c.audioChans > 0);
    EXPECT_FALSE(plan->HEVCHW);
  }
}

// The floor is inclusive: 10,000 still plans in the table above, 9,999 fails here. Over 494 s,
// 1,291,624 bytes give a total of 20,665, and less 10,666 for mono audio that leaves 9,999.
TEST(BudgetTest, VideoBelow10000FailsWithTooLong) {
  struct Case {
    const char* name;
    double seconds;
    std::int64_t targetBytes;
    std::int64_t audioChans;
  } cases[] = {
      {"3600 s at 5 MB: Opus 16000 leaves a negative rate", 3600, 5 * kMiB, 2},
      {"no audio at 9999", 247, 312499, 0},
      {"mono leaving 9999", 494, 1291624, 1},
      {"no target", 60, 0, 2},
      {"negative target", 60, -1, 2},
      {"most negative target", 60, std::numeric_limits<std::int64_t>::min(), 0},
  };
  // The numbers in the message differ per case, so only the 12 characters before them are
  // compared, "the video is" in English.
  const std::string prefix = T("e_toolong", "", "").substr(0, 12);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan =
        MakePlanFor(source(1920, 1080, 30, c.seconds, c.audioChans), "mf", target(c.targetBytes));
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().kind, ErrorKind::Message);
    EXPECT_EQ(plan.error().message.substr(0, 12), prefix);
  }
}

TEST(BudgetTest, TooLongNamesMegabytesAndMinutesInTheCurrentLanguage) {
  struct Case {
    const char* lang;
    std::int64_t targetBytes;
    double seconds;
    const char* megabytes;
    const char* minutes;
  } cases[] = {
      {"en", 5 * kMiB, 3600, "5.0", "60"},
      {"de", 5 * kMiB, 3600, "5,0", "60"},
      {"en", 0, 5400, "0.00", "90"},
      {"en", 7 * kMiB + kMiB / 2, 86400, "7.5", "1440"},
      // Below 1 MB two decimals, as the output names: one would write 0.1 for 0.12 and 0.14.
      {"en", kMiB / 10, 3600, "0.10", "60"},
      {"en", kMiB * 12 / 100, 3600, "0.12", "60"},
      {"de", kMiB * 95 / 100, 86400, "0,95", "1440"},
      {"en", kMiB, 86400, "1.0", "1440"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    SetLang(c.lang);
    auto plan = MakePlanFor(source(1920, 1080, 30, c.seconds), "mf", target(c.targetBytes));
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().message, T("e_toolong", c.megabytes, c.minutes));
  }
  // T takes no language argument, so the last SetLang outlives the loop; English is set again for
  // later tests and for the full sentence below. The loop builds its expected text with T as well,
  // so only this literal pins the wording.
  SetLang("en");
  auto plan = MakePlanFor(source(1920, 1080, 30, 3600), "mf", target(5 * kMiB));
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().message, "the video is too long for 5.0 MB (60 min). Even at the lowest "
                                  "resolution there would be no usable picture.");
}

} // namespace
} // namespace brevona
