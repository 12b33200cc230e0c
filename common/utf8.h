#pragma once
// UTF-8 decoding, one code point at a time, and which code points are printable. Every reader of
// text that need not be valid UTF-8 (file names, the encoder's messages) decodes through here, so
// that all of them agree on what counts as valid.

#include <cstddef>
#include <string_view>

namespace brevona {

// One decoded code point: `value` and the `length` of its sequence in bytes. A length of 0 means
// that the byte at the position starts no valid sequence (value is then 0); the caller decides
// what that byte stands for and goes on with the next byte.
struct Utf8Char {
  char32_t value = 0;
  std::size_t length = 0;
};

// Decodes the sequence that starts at `s[at]` (`at` < s.size()). Valid is only the shortest form
// of a Unicode scalar value: overlong forms, surrogates (U+D800 to U+DFFF), values past U+10FFFF,
// a sequence cut short by the end of `s` or by a byte that is not a continuation byte, a lone
// continuation byte and the bytes C0, C1 and F5 to FF all give length 0.
[[nodiscard]] Utf8Char decodeUtf8(std::string_view s, std::size_t at);

// Whether all of `s` is valid UTF-8 by decodeUtf8's rules.
[[nodiscard]] bool validUtf8(std::string_view s);

// Whether `c` is printable: a letter, mark, number, punctuation, symbol or U+0020. Controls (C0,
// DEL and C1), separators, spaces other than U+0020, format characters, private-use, surrogates,
// unassigned code points and values past U+10FFFF are not.
[[nodiscard]] bool isPrintable(char32_t c);

} // namespace brevona
