#pragma once
// Sizes as the user gives them, in megabytes of 1,048,576 bytes.

#include <cstdint>

namespace brevona {

inline constexpr double kBytesPerMB = 1048576.0;

// Megabytes to bytes: `mb` × 1,048,576 + 0.5, truncated toward zero (so sizes that are not
// negative round half up). Defined for every double: NaN gives 0 and values past the 64-bit
// range saturate, since the page may send any number.
[[nodiscard]] std::int64_t bytesFromMB(double mb);

} // namespace brevona
