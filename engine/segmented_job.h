#pragma once
// The segmented way of reaching the size: the video is cut into segments, encoded several at once,
// joined without re-encoding and muxed with the audio, encoded once. The first wave of encodes
// measures how far the plan's rate is off for the rest; later candidates re-encode only the
// segments that carry the change, and a video just below the window gets a louder sound instead
// of another encode (the video aims at the window's middle, a little lower where the sound can
// fill). The size search (engine/size_search.h) decides what each candidate aims at and which one
// is kept.

#include "common/context.h"
#include "common/log_sink.h"
#include "engine/size_search.h"
#include "engine/types.h"

#include <cstdint>
#include <string>

namespace brevona {

// The shortest segment the job cuts, where the key-frame interval gives too few for a short
// source: the extra key frames of 1 s segments cost at most 0.0014 SSIM at equal size on the
// bench's short clips, and more segments tune the total finer and keep more cores busy.
inline constexpr double kMinSegmentSeconds = 1;
// A source shorter than this is encoded whole.
inline constexpr double kMinCutSeconds = 4;

// Runs the search in `jobDir` and keeps the largest joined file that fits as "best.mp4" there.
// Every child process is bound to `ctx`; whenever it has ended, returns the cancellation error.
// `progress` covers the preparation (frame list and audio) and every round.
[[nodiscard]] Expected<SearchOutcome>
runSegmented(const Tools& tools, const Context& ctx, const MediaInfo& info, const Plan& plan,
             const Options& options, const std::string& source, const std::string& jobDir,
             LogSink& log, JobProgress& progress);

// The bytes of memory free for encodes: Tools::MemoryAvailable when set, else the system's
// MemAvailable; 0 when unknown.
[[nodiscard]] std::int64_t availableMemory(const Tools& tools);

} // namespace brevona
