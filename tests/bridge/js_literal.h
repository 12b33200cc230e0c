#pragma once
// Reads a double-quoted script literal back the way the page's script engine does, into UTF-8
// (a \xNN or \uNNNN escape is one UTF-16 unit; surrogate pairs join). Only the escapes the host
// writes are understood; anything else fails the test that uses it.

#include <optional>
#include <string>
#include <string_view>

namespace brevona::testing {

inline void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

inline std::optional<unsigned> hexValue(std::string_view s) {
  unsigned v = 0;
  for (char c : s) {
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<unsigned>(c - 'a' + 10);
    else
      return std::nullopt;
  }
  return v;
}

// The text of the literal `lit`, or none when it is not one the host could have written.
inline std::optional<std::string> readJsLiteral(std::string_view lit) {
  if (lit.size() < 2 || lit.front() != '"' || lit.back() != '"') return std::nullopt;
  lit = lit.substr(1, lit.size() - 2);
  std::string out;
  unsigned pendingHigh = 0; // a high surrogate waiting for its pair; 0: none
  auto flushHigh = [&] {
    if (pendingHigh != 0) appendUtf8(out, pendingHigh); // a lone surrogate stays one unit
    pendingHigh = 0;
  };
  for (std::size_t i = 0; i < lit.size();) {
    char c = lit[i];
    if (c == '"' || c == '\n' || c == '\r') return std::nullopt;
    if (c != '\\') {
      flushHigh();
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= lit.size()) return std::nullopt;
    const char e = lit[i + 1];
    std::optional<unsigned> unit;
    std::size_t len = 2;
    switch (e) {
    case 'n':
      unit = '\n';
      break;
    case 'r':
      unit = '\r';
      break;
    case 't':
      unit = '\t';
      break;
    case 'b':
      unit = '\b';
      break;
    case 'f':
      unit = '\f';
      break;
    case 'v':
      unit = '\v';
      break;
    case '"':
      unit = '"';
      break;
    case '\\':
      unit = '\\';
      break;
    case 'x':
      unit = hexValue(lit.substr(i + 2, 2));
      len = 4;
      break;
    case 'u':
      unit = hexValue(lit.substr(i + 2, 4));
      len = 6;
      break;
    default:
      return std::nullopt;
    }
    if (!unit || i + len > lit.size()) return std::nullopt;
    i += len;
    if (*unit >= 0xDC00 && *unit <= 0xDFFF && pendingHigh != 0) {
      appendUtf8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (*unit - 0xDC00));
      pendingHigh = 0;
    } else if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      flushHigh();
      pendingHigh = *unit;
    } else {
      flushHigh();
      appendUtf8(out, *unit);
    }
  }
  flushHigh();
  return out;
}

} // namespace brevona::testing
