#include "app/platform/platform_text.h"

#include <array>
#include <cstdint>

namespace brevona::platform {
namespace {

struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0; // 0: the byte at the position starts no valid sequence
};

// Decodes one UTF-8 sequence at `i`, rejecting overlong forms, surrogates and values past U+10FFFF.
CodePoint decodeUtf8(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, minimum = 0x10000;
  } else {
    return {};
  }
  if (i + length > s.size()) return {};
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char c = byte(i + k);
    if ((c & 0xC0u) != 0x80u) return {};
    value = (value << 6) | (c & 0x3Fu);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, length};
}

} // namespace

std::string caseInsensitiveGlob(std::string_view pattern) {
  std::string out;
  for (const char c : pattern) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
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
    const CodePoint cp = decodeUtf8(bytes, i);
    if (cp.length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, cp.length));
      i += cp.length;
    }
  }
  return out;
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<double> dpiScaleFrom(int xftDpi, int scaleFactor) {
  if (xftDpi <= 0 || scaleFactor <= 0) return std::nullopt;
  return static_cast<double>(xftDpi) / 1024.0 / 96.0 / static_cast<double>(scaleFactor);
}

} // namespace brevona::platform
