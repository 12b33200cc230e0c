#include "engine/plan.h"

#include "engine/filters.h"
#include "engine/picture_plan.h"
#include "i18n/catalog.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace brevona {

namespace {

// SVT-AV1's limit for its target rate.
constexpr std::int64_t kMaxAV1VideoBitrate = 100'000'000;

// The budget stays this share of the target, a little below it, so that the finished file lands
// under it.
constexpr double kBudgetShare = 0.988;

Error tooLong(const MediaInfo& info, const Options& options) {
  return makeError(T("e_toolong", NumMB(static_cast<double>(options.TargetBytes) / 1048576.0),
                     Num(0, info.Duration / 60)));
}

// Truncates toward zero; a budget beyond int64 (a tiny duration) saturates instead of overflowing.
std::int64_t truncateBits(double total) {
  constexpr double limit = 0x1p63;
  if (total >= limit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(total);
}

struct AudioStep {
  double atLeast;
  std::int64_t bitrate;
  bool low;
  bool mono;
};

// The first row whose bound the total reaches wins; the last row applies below all bounds.
constexpr AudioStep kAudioSteps[] = {
    {3000000, 128000, false, false}, {1000000, 96000, false, false}, {300000, 64000, false, false},
    {150000, 48000, true, false},    {100000, 32000, true, false},   {60000, 24000, true, true},
    {0, 16000, true, true},
};

void planAudio(const MediaInfo& info, double total, Plan& plan) {
  if (!info.HasAudio) return;
  plan.Opus = true;
  const AudioStep* step = &kAudioSteps[std::size(kAudioSteps) - 1];
  for (const AudioStep& s : kAudioSteps) {
    if (total >= s.atLeast) {
      step = &s;
      break;
    }
  }
  plan.AudioBitrate = step->bitrate;
  plan.LowAudio = step->low;
  plan.MonoAudio = step->mono;
  // A single channel gets two thirds of the rate that two would get.
  if (info.AudioChans == 1) {
    plan.MonoAudio = true;
    plan.AudioBitrate = plan.AudioBitrate * 2 / 3;
  }
}

} // namespace

std::int64_t maxVideoBitrate(const Plan& plan) {
  return plan.AV1 ? kMaxAV1VideoBitrate : std::numeric_limits<std::int64_t>::max();
}

Expected<Plan> MakePlanFor(const MediaInfo& info, [[maybe_unused]] std::string_view family,
                           const Options& options) {
  // `family` selects nothing yet: there is one encoder family.
  // Without a target, or without a duration to spread it over, there is no budget at all.
  if (options.TargetBytes <= 0 || !(info.Duration > 0)) return fail(tooLong(info, options));

  Plan plan;
  const double total =
      kBudgetShare * (8 * static_cast<double>(options.TargetBytes)) / info.Duration;
  planAudio(info, total, plan);
  plan.VideoBitrate = truncateBits(total) - plan.AudioBitrate;
  if (plan.VideoBitrate < kMinVideoBitrate) return fail(tooLong(info, options));
  // Capped before the picture is planned, so the picture is chosen for the rate it gets.
  if (chooseCodec(options) == VideoCodec::AV1)
    plan.VideoBitrate = std::min(plan.VideoBitrate, kMaxAV1VideoBitrate);

  const std::int64_t rung = planPicture(info, options, plan);
  plan.Filters = buildFilters(info, options.Sharpen, plan, shortSideOf(info), rung);
  return plan;
}

Expected<Plan> planOneStepDown(const MediaInfo& info, const Options& options, const Plan& plan) {
  Plan next = plan;
  const std::int64_t rung = stepDownPicture(info, next);
  if (rung <= 0) return fail(tooLong(info, options));
  next.Filters = buildFilters(info, options.Sharpen, next, shortSideOf(info), rung);
  return next;
}

} // namespace brevona
