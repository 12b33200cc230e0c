#pragma once
// Locale-independent number formatting. GTK sets the process locale from the environment, which
// would turn 1.5 into 1,5 in printf; everything that goes to ffmpeg, into a page script or into a
// report is formatted here instead.

#include <cstdint>
#include <string>

namespace brevona {

// Fixed-point with exactly `decimals` digits, rounded from the exact binary value as printf's
// "%.*f" does (ties to even). Always a '.', no grouping.
[[nodiscard]] std::string fmtFixed(double x, int decimals);

// The shortest decimal text that reads back to the same double, written as Go's "%v" does:
// plain ("25", "12.5", "29.97002997002997") unless the decimal exponent is below -4 or 6 and
// above, then exponent form with a signed two-digit exponent ("1e+06", "1.5e-05").
// NaN and infinities print as "NaN", "+Inf" and "-Inf".
[[nodiscard]] std::string goFloat(double x);

// Rounds to the nearest integer, halves away from zero (the plan's "rounded").
[[nodiscard]] std::int64_t roundHalfAway(double x);

} // namespace brevona
