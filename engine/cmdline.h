#pragma once
// The encoder's argument lists, element by element. Pure code: values in, argument lists out.
// Every number is written independently of the process locale.

#include "engine/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace brevona {

using Args = std::vector<std::string>;

// SVT-AV1's level of parallelism ("lp"), the same in every AV1 run of a job (calibration samples,
// whole encodes, segments): at its default, which follows the cores, the same rate gives sizes a
// few per cent apart from run to run; at 1 the size is the same every time (at 2 it was not, with
// SVT-AV1 1.4 and 2.3 alike). The cores are used by encoding segments at once instead.
inline constexpr int kAV1Parallelism = 1;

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

// The frames one full encode would have: the job's filter chain at a constant frame rate into a
// frame list at `listPath` (one line per frame, and the time base in its header), no encoding.
[[nodiscard]] Args frameListArgs(const MediaInfo& info, const Plan& plan, const std::string& source,
                                 const std::string& listPath);

// One segment of the segmented job, video only, into `path`: exactly `frames` frames from output
// frame `firstFrame` on, at `rate` ("num/den") output frames per second. A later segment seeks
// on the input side and pins its frames to the output grid; the last one repeats its last frame
// where the source ends early, as the full encode's constant frame rate does.
struct SegmentCut {
  std::int64_t firstFrame = 0;
  std::int64_t frames = 0;
  double start = 0; // firstFrame ÷ rate
  bool last = false;
};
[[nodiscard]] Args segmentArgs(const MediaInfo& info, const Plan& plan, const std::string& source,
                               const SegmentCut& cut, const std::string& rate, int threads,
                               std::int64_t videoBitrate, const std::string& path);

// The audio of the whole source, once, into `path` (an ".mp4" path), as the full encode has it.
[[nodiscard]] Args audioArgs(const MediaInfo& info, const Plan& plan, const std::string& source,
                             const std::string& path);

// Joins the segments listed in `listPath` (concat list) without re-encoding and muxes them with
// `audioPath` (empty: no audio), with the full encode's metadata and container flags.
[[nodiscard]] Args joinArgs(const Plan& plan, const std::string& listPath,
                            const std::string& audioPath, const std::string& source,
                            const std::string& resultPath);

} // namespace brevona
