/*
 * Tests the UTF-8 decoder from two directions, and then the printable test for code points. A
 * table gives chosen byte sequences, valid and malformed, with the value and length wanted. After
 * that an encoder written here turns each code point up to U+10FFFF into bytes, and the decoder
 * must return the same value, or refuse it if it is a surrogate.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace brevona {
namespace {

using namespace std::string_view_literals;

// A refusal gives length 0 and value 0. A real NUL also has the value 0 but a length of 1, so
// callers have to go by the length.
TEST(Utf8Test, DecodesOnlyShortestFormsOfScalarValues) {
  struct Case {
    const char* name;
    std::string_view bytes;
    char32_t value;
    std::size_t length; // 0: the first byte starts no valid sequence
  };
  // The refused sequences sit just past a limit. E0 9F BF would give 0x7FF, which fits in two
  // bytes; ED A0 80 would give 0xD800, the first surrogate; F4 90 80 80 would give 0x110000. The
  // NUL needs the sv suffix, as a view made from a plain literal would end before it and be empty.
  const Case cases[] = {
      {"ASCII", "A", U'A', 1},
      {"NUL", "\0"sv, 0, 1},
      {"DEL", "\x7F", 0x7F, 1},
      {"2 bytes", "\xC3\xA4", U'ä', 2},
      {"first C1 control", "\xC2\x80", 0x80, 2},
      {"last C1 control", "\xC2\x9F", 0x9F, 2},
      {"3 bytes", "\xE2\x82\xAC", U'€', 3},
      {"last before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
      {"first after the surrogates", "\xEE\x80\x80", 0xE000, 3},
      {"U+FFFF", "\xEF\xBF\xBF", 0xFFFF, 3},
      {"4 bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
      {"U+10000", "\xF0\x90\x80\x80", 0x10000, 4},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"only the first sequence", "\xC3\xA4\xC3\xB6", U'ä', 2},
      {"lone continuation byte", "\x80", 0, 0},
      {"last continuation byte", "\xBF", 0, 0},
      {"overlong NUL", "\xC0\x80", 0, 0},
      {"overlong A", "\xC1\x81", 0, 0},
      {"overlong 3 bytes", "\xE0\x9F\xBF", 0, 0},
      {"overlong 4 bytes", "\xF0\x8F\xBF\xBF", 0, 0},
      {"first surrogate", "\xED\xA0\x80", 0, 0},
      {"last surrogate", "\xED\xBF\xBF", 0, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"lead byte F5", "\xF5\x80\x80\x80", 0, 0},
      {"lead byte FF", "\xFF", 0, 0},
      {"5-byte lead", "\xF8\x88\x80\x80\x80", 0, 0},
      {"truncated 2 bytes", "\xC3", 0, 0},
      {"truncated 3 bytes", "\xE2\x82", 0, 0},
      {"truncated 4 bytes", "\xF0\x9F\x98", 0, 0},
      {"continuation replaced by ASCII", "\xE2\x82Z", 0, 0},
      {"continuation replaced by a lead byte", "\xC3\xC3\xA4", 0, 0},
      {"Latin-1 byte", "\xFCr", 0, 0},
  };
  for (const auto& c : cases) {
    const Utf8Char got = decodeUtf8(c.bytes, 0);
    EXPECT_EQ(got.length, c.length) << c.name;
    EXPECT_EQ(static_cast<std::uint32_t>(got.value), static_cast<std::uint32_t>(c.value)) << c.name;
  }
}

TEST(Utf8Test, DecodesAtAnOffsetAndStopsAtTheEnd) {
  // The "a" is at 0, the euro sign takes 1 to 3, "z" is at 4, and a four-byte sequence that lacks
  // its last byte starts at 5.
  const std::string_view s = "a\xE2\x82\xACz\xF0\x9F\x98";
  EXPECT_EQ(decodeUtf8(s, 1).length, 3u);
  EXPECT_EQ(decodeUtf8(s, 1).value, U'€');
  EXPECT_EQ(decodeUtf8(s, 2).length, 0u); // inside the sequence
  EXPECT_EQ(decodeUtf8(s, 4).value, U'z');
  EXPECT_EQ(decodeUtf8(s, 5).length, 0u); // the view ends before the last byte
  // A view that ends inside a sequence cuts it short, whatever lies beyond.
  const std::string_view whole = "\xE2\x82\xAC";
  EXPECT_EQ(decodeUtf8(whole.substr(0, 2), 0).length, 0u);
}

// The way the encoding rules build a sequence, surrogates included.
std::string encode(char32_t c) {
  std::string out;
  const auto put = [&](unsigned v) { out += static_cast<char>(v); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6)), put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // For U+20AC the top four bits give E2, the middle six give 82 and the low six give AC. 0xD800
    // comes out as ED A0 80 by the same steps, which is how the test below gets surrogates to be
    // refused.
    put(0xE0 | (c >> 12)), put(0x80 | ((c >> 6) & 0x3F)), put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18)), put(0x80 | ((c >> 12) & 0x3F)), put(0x80 | ((c >> 6) & 0x3F)),
        put(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(Utf8Test, EveryScalarValueComesBackAndNoSurrogateDoes) {
  // An assertion ends the test at the first mismatch, so a broken decoder does not print a message
  // for each of over a million values.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const std::string bytes = encode(c);
    const Utf8Char got = decodeUtf8(bytes, 0);
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    if (surrogate) {
      ASSERT_EQ(got.length, 0u) << std::hex << static_cast<std::uint32_t>(c);
    } else {
      // The sequence is the whole input, so a correct length also shows that no byte was left
      // over.
      ASSERT_EQ(got.length, bytes.size()) << std::hex << static_cast<std::uint32_t>(c);
      ASSERT_EQ(got.value, c) << std::hex << static_cast<std::uint32_t>(c);
    }
  }
}

// Being decodable is not enough to be printable: U+E000 is a valid scalar value for private use
// and is refused. Of the spaces listed only the ASCII one passes, not U+00A0 or U+3000. A value
// past U+10FFFF must give false as well.
TEST(IsPrintable, EdgesOfTheTable) {
  struct Case {
    char32_t c;
    bool printable;
  };
  const Case cases[] = {
      {U' ', true},     {U'~', true},      {0x1F, false},     {0x7F, false},   {0x80, false},
      {0x9F, false},    {0xA0, false},     {0xA1, true},      {0xAD, false},   {0xAE, true},
      {U'ä', true},     {0x200B, false},   {0x2028, false},   {0x3000, false}, {U'€', true},
      {0xD800, false},  {0xE000, false},   {0xFFFD, true},    {0xFFFF, false}, {0x1F600, true},
      {0xE0001, false}, {0x10FFFF, false}, {0x110000, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isPrintable(c.c), c.printable) << std::hex << static_cast<std::uint32_t>(c.c);
}

} // namespace
} // namespace brevona
