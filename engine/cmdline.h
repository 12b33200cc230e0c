#pragma once
// The encoder's argument lists, element by element. Pure code: values in, argument lists out.
// Every number is written independently of the process locale.

#include "engine/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace brevona {

using Args = std::vector<std::string>;

// Key-frame interval ("-g"): the output rate (OutFPS, or the source's FPS when OutFPS is 0)
// times 5 for AV1 (at least 24), times 2 for H.265 and H.264 (at least 12), rounded half away.
[[nodiscard]] std::int64_t keyframeInterval(const MediaInfo& info, const Plan& plan);

// One-second trial of the H.265 encoder into `outPath`; `hw` is "0" or "1". Both settings run the
// same software encoder on this platform. No progress, colour, key-frame or tag options.
[[nodiscard]] Args hevcTestArgs(const MediaInfo& info, const Plan& plan, const std::string& source,
                                const std::string& hw, const std::string& outPath);

// Input, stream selection, filter chain, video encoder and colour description, shared by the
// sample and attempt lines. `source` is the absolute source path.
[[nodiscard]] Args commonPrefix(const MediaInfo& info, const Plan& plan, const std::string& source);

// `prefix` with "-ss" `start` (two decimals) and "-t" `length` (one decimal) before "-i", then the
// bitrate and the sample path; no audio.
[[nodiscard]] Args sampleArgs(const Args& prefix, double start, double length,
                              std::int64_t videoBitrate, const std::string& samplePath);

// The full encode with audio into `resultPath` (an ".mp4" path).
[[nodiscard]] Args attemptArgs(const Args& prefix, const MediaInfo& info, const Plan& plan,
                               std::int64_t videoBitrate, const std::string& resultPath);

} // namespace brevona
