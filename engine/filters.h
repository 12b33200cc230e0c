#pragma once
// The encoder's video filter chain: de-interlace, lower the frame rate, scale (converting to
// limited range), sharpen gently after a downscale when asked, square pixels, pixel format.
// Pure code; numbers are written independently of the locale.

#include "engine/types.h"

#include <cstdint>
#include <string>

namespace brevona {

// The chain for a finished picture plan. Reads Interlaced, ColorRange and PixFmt of `info`;
// OutFPS, OutW, OutH, Downscaled and AV1 of `plan`. `shortSide` is the source's short side and
// `rung` the short side planned (> 0); they set the sharpening amount.
[[nodiscard]] std::string buildFilters(const MediaInfo& info, bool sharpen, const Plan& plan,
                                       std::int64_t shortSide, std::int64_t rung);

} // namespace brevona
