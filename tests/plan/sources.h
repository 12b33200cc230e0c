#pragma once
// Sources and options for the plan tests, built the way the probe reports them.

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

inline Options target(std::int64_t bytes, std::string codec = "", bool sharpen = false) {
  Options o;
  o.TargetBytes = bytes;
  o.Codec = std::move(codec);
  o.Sharpen = sharpen;
  return o;
}

} // namespace brevona::testing
