#pragma once
// Strict, locale-independent number reading for texts that other programs write (ffprobe's
// report, ffmpeg's progress lines). The whole text must be the number: no blanks, no trailing
// characters. Nothing here depends on the process locale.

#include <cstdint>
#include <optional>
#include <string_view>

namespace brevona {

// A decimal integer with an optional sign ("+7", "-3", "0012"). Empty, anything else, and values
// outside the 64-bit range give nothing.
[[nodiscard]] std::optional<std::int64_t> parseInt(std::string_view text);

// A decimal floating-point number with an optional sign, fraction and exponent ("12.5", "-.5",
// "1e3", "3.", "1E-2"), or, ignoring letter case, "inf", "infinity" (either with a sign) and
// "nan". Hexadecimal forms and digit separators are refused. A value too large for a double gives
// nothing; one too small to represent reads as zero of the right sign.
[[nodiscard]] std::optional<double> parseFloat(std::string_view text);

// parseFloat, where no number and the non-finite values (inf, nan) all read as 0. This is what
// the engine uses for durations, rates and times.
[[nodiscard]] double parseFiniteOr0(std::string_view text);

} // namespace brevona
