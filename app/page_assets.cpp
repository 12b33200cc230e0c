/*
 * Gives typed views of the byte arrays linked into the program image and builds the finished page
 * from them. The accessors copy nothing. assembledPage() turns the four font parts into Base64
 * text and passes them with the HTML to assemblePage(), which fills the marks. The icon takes no
 * part in this.
 */
#include "app/page_assets.h"

#include "common/base64.h"

#include <array>
#include <cstddef>
#include <utility>

extern "C" {
extern const unsigned char brevonaPageHtml[];
extern const std::size_t brevonaPageHtml_size;
extern const unsigned char brevonaFontJost[];
extern const std::size_t brevonaFontJost_size;
extern const unsigned char brevonaFontInter[];
extern const std::size_t brevonaFontInter_size;
extern const unsigned char brevonaFontJostExt[];
extern const std::size_t brevonaFontJostExt_size;
extern const unsigned char brevonaFontInterExt[];
extern const std::size_t brevonaFontInterExt_size;
extern const unsigned char brevonaIconPng[];
extern const std::size_t brevonaIconPng_size;
}

namespace brevona {

std::string_view pageHtml() {
  return {reinterpret_cast<const char*>(brevonaPageHtml), brevonaPageHtml_size};
}
std::span<const unsigned char> fontJost() {
  return {brevonaFontJost, brevonaFontJost_size};
}
std::span<const unsigned char> fontInter() {
  return {brevonaFontInter, brevonaFontInter_size};
}
std::span<const unsigned char> fontJostExt() {
  return {brevonaFontJostExt, brevonaFontJostExt_size};
}
std::span<const unsigned char> fontInterExt() {
  return {brevonaFontInterExt, brevonaFontInterExt_size};
}
std::span<const unsigned char> iconPng() {
  return {brevonaIconPng, brevonaIconPng_size};
}

std::string assemblePage(std::string_view html, std::string_view theme, std::string_view jost,
                         std::string_view inter, std::string_view jostExt,
                         std::string_view interExt) {
  // Each mark includes its closing braces, so {{JOST}} cannot match the start of {{JOST_EXT}} and
  // the order of the entries does not matter.
  const std::array<std::pair<std::string_view, std::string_view>, 5> marks{{
      {"{{THEME}}", theme},
      {"{{JOST}}", jost},
      {"{{INTER}}", inter},
      {"{{JOST_EXT}}", jostExt},
      {"{{INTER_EXT}}", interExt},
  }};
  std::string out;
  out.reserve(html.size() + jost.size() + inter.size() + jostExt.size() + interExt.size());
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t open = html.find("{{", pos);
    if (open == std::string_view::npos) break;
    out.append(html.substr(pos, open - pos));
    pos = open;
    bool replaced = false;
    for (const auto& [mark, value] : marks) {
      if (html.substr(pos).starts_with(mark)) {
        out.append(value);
        pos += mark.size();
        replaced = true;
        break;
      }
    }
    // An unknown "{{" is kept as text, one brace at a time, so a mark right behind a brace is
    // still found: "{{{THEME}}" gives "{" and the theme.
    if (!replaced) {
      out.push_back(html[pos]);
      ++pos;
    }
  }
  // The rest after the last mark; with pos at html.size() this is empty and does not throw.
  out.append(html.substr(pos));
  return out;
}

std::string assembledPage() {
  return assemblePage(pageHtml(), "theme-a", base64Encode(fontJost()), base64Encode(fontInter()),
                      base64Encode(fontJostExt()), base64Encode(fontInterExt()));
}

} // namespace brevona
