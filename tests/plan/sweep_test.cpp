// Many sources and targets, extremes included: every plan is sound, every failure is e_toolong.

#include "engine/plan.h"
#include "i18n/catalog.h"
#include "sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brevona {
namespace {

using testing::source;
using testing::target;

// Crosses fourteen widths and fourteen heights with frame rates, durations, byte targets and
// channel counts, 329,280 combinations in all, and plans each through MakePlanFor. source() and
// target() build the inputs, while one running counter picks the codec and sharpening. A failed
// plan must carry the too-long message and ends that round; a plan goes on to the range checks.
// Two tallies show at the end that both branches ran. kMax, the largest 64-bit value, takes sides
// and targets to where plain multiplication would overflow.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(SweepTest, EveryPlanIsSoundAndEveryFailureIsTooLong) {
  const std::int64_t sides[] = {1,        2,    3,    101,  143,     479,
                                720,      1080, 2160, 7680, 1000003, std::int64_t{1} << 31,
                                kMax / 3, kMax};
  const double rates[] = {1e-300, 0.001, 1,  12, 23.976, 25,  30000.0 / 1001,
                          30,     30.4,  50, 60, 240,    1e6, 1e300};
  const double durations[] = {5e-324, 1e-9, 0.04, 1, 161, 7200, 1e7, 1e300};
  const std::int64_t targets[] = {kMax / 1000000000000, 312500, 5 * testing::kMiB,
                                  4000 * testing::kMiB, kMax};
  const char* codecs[] = {"", "hevc", "h264"};
  const std::string tooLongPrefix = T("e_toolong", "", "").substr(0, 12);

  int n = 0;
  int plans = 0;
  int failures = 0;
  for (std::int64_t w : sides) {
    for (std::int64_t h : sides) {
      for (double fps : rates) {
        for (double seconds : durations) {
          for (std::int64_t bytes : targets) {
            for (std::int64_t chans : {0, 1, 2}) {
              const MediaInfo info = source(w, h, fps, seconds, chans);
              // The channel loop has three steps, so n % 3 pairs no audio with "", one channel
              // with "hevc" and two with "h264", while n / 3 flips sharpening from one target to
              // the next.
              const Options options = target(bytes, codecs[n % 3], n / 3 % 2 == 1);
              ++n;
              auto plan = MakePlanFor(info, "mf", options);
              if (!plan) {
                ++failures;
                ASSERT_EQ(plan.error().kind, ErrorKind::Message);
                ASSERT_EQ(plan.error().message.substr(0, 12), tooLongPrefix);
                continue;
              }
              ++plans;
              SCOPED_TRACE(::testing::Message() << w << "x" << h << " " << fps << " fps " << seconds
                                                << " s " << bytes << " B");
              ASSERT_GE(plan->OutW, 2);
              ASSERT_GE(plan->OutH, 2);
              ASSERT_EQ(plan->OutW % 2, 0);
              ASSERT_EQ(plan->OutH % 2, 0);
              ASSERT_GE(plan->VideoBitrate, 10000);
              ASSERT_GE(plan->AudioBitrate, 0);
              ASSERT_TRUE(std::isfinite(plan->OutFPS));
              ASSERT_GE(plan->OutFPS, 0);
              // The source rates are all positive, so 0 passes this strict bound, but an output
              // rate equal to the source's does not.
              ASSERT_LT(plan->OutFPS, fps);
              if (plan->AV1) {
                ASSERT_GE(plan->AV1Preset, 5);
                ASSERT_LE(plan->AV1Preset, 9);
              } else {
                ASSERT_EQ(plan->AV1Preset, 0);
              }
              ASSERT_FALSE(plan->HEVC && plan->AV1);
              ASSERT_EQ(plan->Filters.find("nan"), std::string::npos);
              ASSERT_EQ(plan->Filters.find("inf"), std::string::npos);
              // A dash would betray a negative size or rate, or an exponent such as 1e-05, so none
              // may occur anywhere in the chain.
              ASSERT_EQ(plan->Filters.find('-'), std::string::npos);
            }
          }
        }
      }
    }
  }
  // Both outcomes occur, so the sweep exercised the picture plan as well as the failure.
  EXPECT_GT(plans, 10000);
  EXPECT_GT(failures, 1000);
}

} // namespace
} // namespace brevona
