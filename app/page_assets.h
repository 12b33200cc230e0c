#pragma once
// The page as the program image holds it, with the fonts and the icon, and its assembly into the
// document the web view shows.

#include <span>
#include <string>
#include <string_view>

namespace brevona {

// UTF-8 HTML with the placeholders {{THEME}}, {{JOST}}, {{INTER}}, {{JOST_EXT}} and
// {{INTER_EXT}}.
[[nodiscard]] std::string_view pageHtml();
// The fonts as WOFF2: Latin, and the Latin letters beyond it (the "Ext" parts).
[[nodiscard]] std::span<const unsigned char> fontJost();
[[nodiscard]] std::span<const unsigned char> fontInter();
[[nodiscard]] std::span<const unsigned char> fontJostExt();
[[nodiscard]] std::span<const unsigned char> fontInterExt();
[[nodiscard]] std::span<const unsigned char> iconPng(); // the window icon

// Replaces every placeholder in `html` in one pass from left to right; inserted text is never
// searched again.
[[nodiscard]] std::string assemblePage(std::string_view html, std::string_view theme,
                                       std::string_view jost, std::string_view inter,
                                       std::string_view jostExt = {},
                                       std::string_view interExt = {});

// The page as the window shows it: theme "theme-a" and the four font parts as Base64.
[[nodiscard]] std::string assembledPage();

} // namespace brevona
