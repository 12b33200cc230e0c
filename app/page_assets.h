#pragma once
// The page as the program image holds it, with the fonts and the icon, and its assembly into the
// document the web view shows.

#include <span>
#include <string>
#include <string_view>

namespace brevona {

// UTF-8 HTML with the placeholders {{THEME}}, {{JOST}} and {{INTER}}.
[[nodiscard]] std::string_view pageHtml();
[[nodiscard]] std::span<const unsigned char> fontJost();  // WOFF2
[[nodiscard]] std::span<const unsigned char> fontInter(); // WOFF2
[[nodiscard]] std::span<const unsigned char> iconPng();   // the window icon

// Replaces every {{THEME}}, {{JOST}} and {{INTER}} in `html` in one pass from left to right;
// inserted text is never searched again.
[[nodiscard]] std::string assemblePage(std::string_view html, std::string_view theme,
                                       std::string_view jost, std::string_view inter);

// The page as the window shows it: theme "theme-a" and both fonts as Base64.
[[nodiscard]] std::string assembledPage();

} // namespace brevona
