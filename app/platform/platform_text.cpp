/*
 * Turns text and numbers from the desktop into forms the dialogs and the page can use, keeping no
 * state between calls. The video filter list is a fixed table passed through the glob builder.
 */
#include "app/platform/platform_text.h"

#include "common/utf8.h"

#include <array>

namespace brevona::platform {

std::string caseInsensitiveGlob(std::string_view pattern) {
  std::string out;
  for (const char c : pattern) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    // Bytes of multi-byte UTF-8 characters fall outside both ranges, so they pass through whole.
    if (!lower && !upper) {
      out += c;
      continue;
    }
    const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
    const char u = upper ? c : static_cast<char>(c - 'a' + 'A');
    out += '[';
    out += l;
    out += u;
    out += ']';
  }
  return out;
}

std::vector<std::string> videoFilterPatterns() {
  static constexpr std::array<std::string_view, 14> patterns{
      "*.mp4", "*.mov",  "*.m4v", "*.avi", "*.mkv",  "*.mts", "*.m2ts",
      "*.mpg", "*.mpeg", "*.wmv", "*.3gp", "*.webm", "*.mxf", "*.dv"};
  std::vector<std::string> out;
  out.reserve(patterns.size());
  for (const std::string_view p : patterns)
    out.push_back(caseInsensitiveGlob(p));
  return out;
}

std::string toValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char cp = decodeUtf8(bytes, i);
    if (cp.length == 0) {
      // Skipping just one byte lets decoding resume at the next: "a\xFFb" keeps both letters
      // around one U+FFFD.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, cp.length));
      i += cp.length;
    }
  }
  return out;
}

std::optional<double> dpiScaleFrom(int xftDpi, int scaleFactor) {
  if (xftDpi <= 0 || scaleFactor <= 0) return std::nullopt;
  // With xftDpi 196608 and scaleFactor 2: 192 DPI, twice 96, halved to 1.0, so the monitor's scale
  // isn't applied twice.
  return static_cast<double>(xftDpi) / 1024.0 / 96.0 / static_cast<double>(scaleFactor);
}

} // namespace brevona::platform
