#include "common/megabytes.h"

#include <cmath>
#include <limits>

namespace brevona {

std::int64_t bytesFromMB(double mb) {
  const double bytes = mb * kBytesPerMB + 0.5;
  if (std::isnan(bytes)) return 0;
  // 2^63 is exactly representable; anything from there on is out of range.
  constexpr double limit = 9223372036854775808.0;
  if (bytes >= limit) return std::numeric_limits<std::int64_t>::max();
  if (bytes <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(bytes);
}

} // namespace brevona
