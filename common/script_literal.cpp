/*
 * Walks the text one decoded code point at a time and appends each one, between double quotes, as
 * itself or as an escape. Each pass removes what it consumed, so decoding starts at position 0
 * every time. Both escape helpers write a fixed number of hex digits, so a digit that follows in
 * the text cannot join the escape.
 */
#include "common/script_literal.h"

#include "common/utf8.h"

#include <cstddef>

namespace brevona {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

void appendU16(std::string& out, unsigned v) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out += kHex[(v >> shift) & 0xF];
}

} // namespace

std::string Q(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const auto [cp, len] = decodeUtf8(text, 0);
    // One byte must still be consumed here, or the loop would not end.
    if (len == 0) {
      appendHexByte(out, static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    switch (cp) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\v':
      out += "\\v";
      break;
    default:
      if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
        appendHexByte(out, static_cast<unsigned char>(cp));
      } else if (isPrintable(cp)) {
        out.append(text.substr(0, len));
      } else if (cp < 0x10000) {
        appendU16(out, cp);
      } else {
        const char32_t v = cp - 0x10000;
        appendU16(out, 0xD800 + (v >> 10));
        appendU16(out, 0xDC00 + (v & 0x3FF));
      }
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

} // namespace brevona
