#pragma once
// Sources, options and plans for the tests, built the way the probe reports a source and the
// planner writes a plan.

#include "engine/types.h"

#include <cstdint>
#include <string>

namespace brevona::testing {

inline constexpr std::int64_t kMiB = 1048576;
inline constexpr std::int64_t k24_5MB = 25690112; // the 25 MB preset, planned half a MB below

inline MediaInfo source(std::int64_t width, std::int64_t height, double fps, double seconds,
                        std::int64_t audioChans = 2) {
  MediaInfo m;
  m.Duration = seconds;
  m.Width = width;
  m.Height = height;
  m.FPS = fps;
  m.PixFmt = "yuv420p";
  m.ColorRange = "tv";
  m.VideoCodec = "h264";
  m.VideoIndex = 0;
  m.HasAudio = audioChans > 0;
  m.AudioChans = audioChans;
  m.AudioIndex = audioChans > 0 ? 1 : -1;
  return m;
}

enum class Codec { AV1, HEVC, H264 };

// A plan as the planner writes one for `codec` at `width` x `height` when it changes nothing else:
// the plain filter chain (scaler, square pixels, the encoder's pixel format), Opus audio, and AV1
// at preset 7.
inline Plan plainPlan(Codec codec, std::int64_t width, std::int64_t height,
                      std::int64_t videoBitrate = 0, std::int64_t audioBitrate = 0) {
  Plan p;
  p.OutW = width;
  p.OutH = height;
  p.VideoBitrate = videoBitrate;
  p.AudioBitrate = audioBitrate;
  p.AV1 = codec == Codec::AV1;
  p.HEVC = codec == Codec::HEVC;
  p.AV1Preset = p.AV1 ? 7 : 0;
  p.Opus = true;
  p.Filters = "scale=w=" + std::to_string(width) + ":h=" + std::to_string(height) + ",setsar=1," +
              (p.AV1 ? "format=yuv420p10le" : "format=nv12");
  return p;
}

inline Options target(std::int64_t bytes, std::string codec = "", bool sharpen = false) {
  Options o;
  o.TargetBytes = bytes;
  o.Codec = std::move(codec);
  o.Sharpen = sharpen;
  return o;
}

} // namespace brevona::testing
