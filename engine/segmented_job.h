#pragma once
// The segmented way of reaching the size: the video is cut into segments on key-frame boundaries,
// encoded several at once, joined without re-encoding and muxed with the audio, encoded once;
// later rounds re-encode only the segments needed to land below the target.

#include "common/context.h"
#include "common/log_sink.h"
#include "engine/types.h"

#include <cstdint>
#include <string>

namespace brevona {

struct SegmentedOutcome {
  std::int64_t bestSize = -1; // the largest joined file that fitted; -1 while none did
  int rounds = 0;             // rounds run, 1 to kMaxRounds
};

// Runs the rounds in `jobDir` and keeps the largest joined file that fits as "best.mp4" there.
// Every child process is bound to `ctx`; whenever it has ended, returns the cancellation error.
// Progress rises from 0.01 and stays below 0.99, which the save step reports.
[[nodiscard]] Expected<SegmentedOutcome>
runSegmented(const Tools& tools, const Context& ctx, const MediaInfo& info, const Plan& plan,
             const Options& options, const std::string& source, const std::string& jobDir,
             LogSink& log, const ProgressFn& progress);

} // namespace brevona
