#pragma once
// The pieces of the size-targeting job that run encoder trials before the real encodes: the H.265
// availability test and the bitrate calibration. Both run on the job's task; every child process
// is bound to `ctx`, and whenever `ctx` has ended they return the cancellation error.

#include "common/context.h"
#include "common/log_sink.h"
#include "engine/cmdline.h"
#include "engine/types.h"

#include <cstdint>
#include <functional>
#include <string>

namespace brevona {

// Trial-encodes one second with the hardware setting "0", then "1", until one works, and sets
// plan.HEVCHW by the one that worked. Returns false when neither worked (one log line per failed
// setting). The trial file is deleted after each trial; it lies in a private folder of its own in
// the temporary folder, removed at the end, so no other user can put a link in its place.
[[nodiscard]] Expected<bool> hevcAvailable(const Tools& tools, const Context& ctx,
                                           const MediaInfo& info, Plan& plan,
                                           const std::string& source, LogSink& log);

// The calibration's factor stays within these bounds: samples far off the whole video's answer say
// more about the samples than about the rate.
inline constexpr double kMinCalibrationFactor = 0.6;
inline constexpr double kMaxCalibrationFactor = 1.8;

// Encodes short samples of the source at `bitrate` into `jobDir` and returns the bitrate scaled
// by expected ÷ measured bytes (clamped to kMinCalibrationFactor … kMaxCalibrationFactor), or
// `bitrate` unchanged when nothing could be measured. A sample that fails while `ctx` is live ends
// the sampling early. Reports the share of its samples done (0 to 1) to `progress`.
[[nodiscard]] Expected<std::int64_t> calibrate(const Tools& tools, const Context& ctx,
                                               const MediaInfo& info, const Plan& plan,
                                               const Args& prefix, const std::string& jobDir,
                                               std::int64_t bitrate, LogSink& log,
                                               const std::function<void(double)>& progress);

// The seconds of video the calibration encodes, for the job's estimate of its work.
[[nodiscard]] double calibrationSeconds(const MediaInfo& info, const Plan& plan);

} // namespace brevona
