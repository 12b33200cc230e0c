/*
 * Checks Q, which turns a byte string into a double-quoted script literal. A table fixes the exact
 * spelling of chosen inputs, and two more tests send Q's output through readJsLiteral and compare
 * the text that comes back. The table catches a change of escape form that the round trip would
 * accept, while the round trip covers code points that the table does not list.
 */
#include "common/script_literal.h"

#include "tests/bridge/js_literal.h"

#include <gtest/gtest.h>

#include <clocale>
#include <random>
#include <string>

namespace brevona {
namespace {

// `name` becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct QuoteCase {
  const char* name;
  std::string in;
  std::string out; // without the enclosing quotes
};

class QuoteTable : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTable, WritesTheLiteral) {
  const auto& c = GetParam();
  EXPECT_EQ(Q(c.in), "\"" + c.out + "\"");
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Q, QuoteTable,
    ::testing::Values(QuoteCase{"empty", "", ""},
                      QuoteCase{"alert", R"(alert("gotcha"))", R"(alert(\"gotcha\"))"},
                      QuoteCase{"script_end_tag", "</script><b>&amp;", "</script><b>&amp;"},
                      QuoteCase{"backslash", R"(C:\a\"b)", R"(C:\\a\\\"b)"},
                      QuoteCase{"single_quote", "it's", "it's"},
                      QuoteCase{"named_controls", "\n\r\t\b\f\v", R"(\n\r\t\b\f\v)"},
                      QuoteCase{"nul", "a\0b"s, R"(a\x00b)"},
                      QuoteCase{"bell_escape_del", "\a\x1b\x7f", R"(\x07\x1b\x7f)"},
                      QuoteCase{"c1_control", "\xc2\x85", R"(\x85)"},
                      QuoteCase{"no_break_space",
                                "a\xc2\xa0"
                                "b",
                                R"(a\u00a0b)"},
                      QuoteCase{"soft_hyphen", "\xc2\xad", R"(\u00ad)"},
                      QuoteCase{"ideographic_space", "\xe3\x80\x80", R"(\u3000)"},
                      QuoteCase{"line_separator",
                                "a\xe2\x80\xa8"
                                "b",
                                R"(a\u2028b)"},
                      QuoteCase{"paragraph_separator", "\xe2\x80\xa9", R"(\u2029)"},
                      QuoteCase{"ltr_rtl_marks", "\xe2\x80\x8e\xe2\x80\x8f", R"(\u200e\u200f)"},
                      QuoteCase{"rtl_override",
                                "\xe2\x80\xae"
                                "4pm.exe",
                                R"(\u202e4pm.exe)"},
                      QuoteCase{"byte_order_mark", "\xef\xbb\xbf", R"(\ufeff)"},
                      QuoteCase{"private_use", "\xee\x80\x80", R"(\ue000)"},
                      QuoteCase{"unassigned_bmp", "\xcd\xb8", R"(\u0378)"},
                      QuoteCase{"noncharacter", "\xef\xbf\xbf", R"(\uffff)"},
                      QuoteCase{"tag_beyond_bmp", "\xf3\xa0\x80\x81", R"(\udb40\udc01)"},
                      QuoteCase{"last_code_point", "\xf4\x8f\xbf\xbf", R"(\udbff\udfff)"},
                      QuoteCase{"invalid_byte",
                                "a\xff"
                                "b",
                                R"(a\xffb)"},
                      QuoteCase{"lone_continuation", "\x80", R"(\x80)"},
                      QuoteCase{"overlong_slash", "\xc0\xaf", R"(\xc0\xaf)"},
                      QuoteCase{"overlong_three_bytes", "\xe0\x80\xaf", R"(\xe0\x80\xaf)"},
                      QuoteCase{"utf8_surrogate", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
                      QuoteCase{"beyond_unicode", "\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
                      QuoteCase{"truncated_at_end", "x\xe2\x82", R"(x\xe2\x82)"},
                      QuoteCase{"truncated_before_ascii",
                                "\xe2\x82"
                                "A",
                                R"(\xe2\x82A)"},
                      QuoteCase{"typography", "1920×1080 – 3 MB …", "1920×1080 – 3 MB …"},
                      QuoteCase{"scripts", "Größe 视频 ビデオ مرحبا שלום Ωμέγα",
                                "Größe 视频 ビデオ مرحبا שלום Ωμέγα"},
                      QuoteCase{"combining_mark", "e\xcc\x81", "e\xcc\x81"},
                      QuoteCase{"replacement_char", "\xef\xbf\xbd", "\xef\xbf\xbd"},
                      QuoteCase{"emoji", "ok 😀👍🏽", "ok 😀👍🏽"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Q, ValidTextReadsBackUnchanged) {
  // Random code points across all planes, surrogates excluded: the literal reads back as the
  // same text and carries no raw line terminator.
  std::mt19937 rng(7);
  // The range ends at 0x10FFFF, the last code point, so four-byte UTF-8 and surrogate pairs come
  // up often.
  std::uniform_int_distribution<std::uint32_t> cp(0, 0x10FFFF);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
      // The first draw decides and a new one gives the value. About a quarter of the characters
      // are cut to below 0x100, because an even draw over all planes would hardly ever reach the
      // quotes, backslashes and controls.
      char32_t c = cp(rng) % 4 == 0 ? cp(rng) % 0x100 : cp(rng);
      // A surrogate encoded as UTF-8 is invalid, so Q would escape it byte by byte and the text
      // would not read back the same. Skipping it leaves that round with fewer than 40 characters.
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      testing::appendUtf8(text, c);
    }
    const std::string lit = Q(text);
    // readJsLiteral returns no value for a literal it cannot read, and that never equals a text,
    // so a malformed literal fails here as well.
    EXPECT_EQ(testing::readJsLiteral(lit), text);
    // These are the raw UTF-8 bytes of U+2028 and, on the next line, U+2029, which older script
    // engines treat as line ends inside a string.
    EXPECT_EQ(lit.find("\xe2\x80\xa8"), std::string::npos);
    EXPECT_EQ(lit.find("\xe2\x80\xa9"), std::string::npos);
  }
}

// The bytes ed a0 80 would be the surrogate U+D800. Q writes \xed\xa0\x80, and the reader takes
// these as the code points U+00ED, U+00A0 and U+0080, which in UTF-8 are c3 ad, c2 a0 and c2 80.
TEST(Q, InvalidBytesReadBackOnePerByte) {
  // Each byte that is not valid UTF-8 stands for itself, so nothing is lost or merged.
  EXPECT_EQ(testing::readJsLiteral(Q("a\xed\xa0\x80z")), "a\xc3\xad\xc2\xa0\xc2\x80z");
}

} // namespace
} // namespace brevona
