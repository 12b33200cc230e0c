#pragma once
// Toolkit-free text helpers of the platform layer: the open-file dialog's filter patterns, the
// handling of file names that need not be UTF-8, and the text-scale arithmetic. Pure functions, so
// they are tested without a display.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevona::platform {

// A glob that matches `pattern` in any letter case: every ASCII letter becomes a bracket pair of
// its two cases ("*.mp4" -> "*.[mM][pP]4"); other characters stay.
[[nodiscard]] std::string caseInsensitiveGlob(std::string_view pattern);

// The patterns of the "Videos" filter in the open-file dialog, already case-insensitive.
[[nodiscard]] std::vector<std::string> videoFilterPatterns();

// `bytes` as valid UTF-8: every byte that is not part of a valid UTF-8 sequence (overlong forms,
// surrogates and code points past U+10FFFF included) becomes U+FFFD.
[[nodiscard]] std::string toValidUtf8(std::string_view bytes);

// The text scale relative to 96 DPI from the toolkit's Xft DPI setting (DPI x 1024) and the
// monitor's whole scale factor, which the toolkit already applies; none when the setting is unset
// (negative) or 0, or the scale factor is not positive.
[[nodiscard]] std::optional<double> dpiScaleFrom(int xftDpi, int scaleFactor);

} // namespace brevona::platform
