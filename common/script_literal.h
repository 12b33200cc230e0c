#pragma once
// The quoted literal that every text takes on its way into a page script: one function for the
// bridge's answers and for the host's own scripts, so that both read back the same text.

#include <string>
#include <string_view>

namespace brevona {

// `text` as a double-quoted script literal that the page reads back as the same text. Backslash
// and double quote are escaped; \n \r \t \b \f \v by name; other control characters and bytes
// that are not part of valid UTF-8 as \xNN; other non-printable characters (separators, format
// characters, spaces other than U+0020, private-use, unassigned) as \uNNNN, beyond U+FFFF as a
// surrogate pair; printable characters of every script unchanged.
[[nodiscard]] std::string Q(std::string_view text);

} // namespace brevona
