#pragma once
// The maker's settings, fixed when the product is built (CMake cache settings BREVONA_MAKER_NAME
// and BREVONA_MAKER_URL). The about text of the catalogue carries the same values.

#include <string_view>

namespace brevona {

// The maker's name as the rights line of the about text shows it. Never empty.
[[nodiscard]] std::string_view makerName();

// The maker's web address, the last line of the about text and what "open web" opens.
// Never empty.
[[nodiscard]] std::string_view makerWeb();

} // namespace brevona
