#pragma once
// The picture plan: codec, output size and frame rate for the video bit rate that the budget
// leaves, so that each output pixel gets enough bits. Pure code on the caller's task.

#include "engine/types.h"

#include <cstdint>

namespace brevona {

enum class VideoCodec { H264, H265, AV1 };

// Empty or "av1": AV1; "h264": H.264; any other text H.265, or H.264 when `NoHEVC` is set.
// Comparisons are exact and case-sensitive.
[[nodiscard]] VideoCodec chooseCodec(const Options& options);

// The rate that bits-per-pixel figures use for a source of `fps` frames per second: the rate
// itself up to 30, above that sqrt(fps / 30) * 30, because high rates need fewer bits per frame.
[[nodiscard]] double effectiveRate(double fps);

// The smaller of the source's display width and height.
[[nodiscard]] std::int64_t shortSideOf(const MediaInfo& info);

// Fills OutW, OutH, Downscaled, LowQuality, OutFPS, HEVC, AV1 and AV1Preset of `plan` from its
// VideoBitrate (which must be > 0) and the source. Returns the short side chosen (the rung),
// which the filter chain needs for the sharpening amount. Never plans a short side above the
// source's own.
std::int64_t planPicture(const MediaInfo& info, const Options& options, Plan& plan);

// Moves `plan` one step down the ladder: the next smaller short side of the fixed rungs (one the
// codec still takes), or, at the smallest picture, the next lower frame rate (25, 15, 12 or 10).
// Sets OutW, OutH, Downscaled, LowQuality and OutFPS; the rate and the codec stay. Returns the
// short side now planned, or 0 (and `plan` unchanged) when there is no lower step.
std::int64_t stepDownPicture(const MediaInfo& info, Plan& plan);

} // namespace brevona
