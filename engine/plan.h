#pragma once
// Planning: target size and source facts in, bit rates, picture and filter chain out. Pure code:
// no I/O, no clock. The only shared state read is the catalogue's current language, for the text
// of the one failure.

#include "engine/types.h"

#include <cstdint>
#include <string_view>
#include <utility>

namespace brevona {

// The lowest video bit rate a plan asks for; the job's corrections stop below it too.
inline constexpr std::int64_t kMinVideoBitrate = 10000;

// A job whose sizes swing across the window stops once the sizes on both sides lie within this
// share of it: closer than that, the encoder's run-to-run noise decides the side.
inline constexpr double kSwingMargin = 0.015;

// Fails only with the "e_toolong" text (a video bit rate below kMinVideoBitrate, or no target).
[[nodiscard]] Expected<Plan> MakePlanFor(const MediaInfo& info, std::string_view family,
                                         const Options& options);

// The plan one step down the ladder from `plan` (a smaller picture, or at the smallest a lower
// frame rate; see stepDownPicture), with its filter chain, for a job whose lowest video rate still
// came out over the target. Fails with the "e_toolong" text when there is no lower step.
[[nodiscard]] Expected<Plan> planOneStepDown(const MediaInfo& info, const Options& options,
                                             const Plan& plan);

// The highest video bit rate the plan's encoder takes (for AV1 kMaxAV1VideoBitrate, above which
// SVT-AV1 refuses to encode); the plan and every later correction stay at or below it, so the
// result may then come out smaller than the target.
[[nodiscard]] std::int64_t maxVideoBitrate(const Plan& plan);

// Output width and height for a wanted short side; both even and at least 2.
[[nodiscard]] std::pair<std::int64_t, std::int64_t>
scaledDims(std::int64_t width, std::int64_t height, std::int64_t shortSide);

} // namespace brevona
