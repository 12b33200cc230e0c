#pragma once
// Base64 in the standard alphabet of RFC 4648, padded with "=", without line breaks.

#include <span>
#include <string>

namespace brevona {

[[nodiscard]] std::string base64Encode(std::span<const unsigned char> bytes);

} // namespace brevona
