/*
 * Checks the text helpers behind the window with tables of inputs and exact expected outputs:
 * quoting text as a script literal, building file patterns that ignore case, repairing invalid
 * UTF-8 and working out the display scale. The helpers are called directly, so no window or
 * display is needed. The tests share no state and can run in any order.
 */
#include "app/platform/platform_text.h"
#include "common/script_literal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevona::platform {
namespace {

// Serves two tests: in the UTF-8 one, literal holds the repaired text, not a quoted one.
struct LiteralCase {
  std::string text;
  std::string literal;
};

// The shell quotes its answers with the host's own literal.
TEST(ScriptLiteral, EscapesWhatTheScriptEngineWouldMisread) {
  // The explicit length 7 keeps the text after the null byte. The string before "b" is split
  // because a hex escape would otherwise take in that letter as a digit.
  const std::vector<LiteralCase> cases = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {R"x(alert("gotcha"))x", R"x("alert(\"gotcha\")")x"},
      {R"(C:\dir\)", R"("C:\\dir\\")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {"\b\f\v", R"("\b\f\v")"},
      {std::string("nul\0end", 7), R"("nul\x00end")"},
      {"\x01\x1f\x7f", R"("\x01\x1f\x7f")"},
      {"'single'", R"("'single'")"},
      {"</script>", R"("</script>")"},
      {"\xC2\x85", R"("\x85")"},         // NEL, a C1 control
      {"1\xC2\xA0MB", R"("1\u00a0MB")"}, // no-break space
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       R"("a\u2028b\u2029")"},
      {"Größe × 2 – …", "\"Größe × 2 – …\""},
      {"日本語", "\"日本語\""},
      {"\xF0\x9F\x8E\xAC", "\"\xF0\x9F\x8E\xAC\""}, // emoji stays as it is
      {"\xFF", R"("\xff")"},
      {"a\xC3", R"("a\xc3")"},                       // truncated sequence
      {"\xC0\xAF", R"("\xc0\xaf")"},                 // overlong "/"
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},         // a surrogate
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"}, // past U+10FFFF
  };
  for (const auto& c : cases)
    EXPECT_EQ(brevona::Q(c.text), c.literal) << c.literal;
}

TEST(CaseInsensitiveGlob, BracketsEveryLetter) {
  EXPECT_EQ(caseInsensitiveGlob("*.mp4"), "*.[mM][pP]4");
  EXPECT_EQ(caseInsensitiveGlob("*.M2TS"), "*.[mM]2[tT][sS]");
  EXPECT_EQ(caseInsensitiveGlob("*.3gp"), "*.3[gG][pP]");
  EXPECT_EQ(caseInsensitiveGlob("*"), "*");
  EXPECT_EQ(caseInsensitiveGlob(""), "");
}

TEST(VideoFilterPatterns, CoversEveryVideoTypeInOrder) {
  // Compared as a whole, so a new type or a changed order has to be entered here too.
  const std::vector<std::string> expected = {
      "*.[mM][pP]4",        "*.[mM][oO][vV]", "*.[mM]4[vV]",     "*.[aA][vV][iI]",
      "*.[mM][kK][vV]",     "*.[mM][tT][sS]", "*.[mM]2[tT][sS]", "*.[mM][pP][gG]",
      "*.[mM][pP][eE][gG]", "*.[wW][mM][vV]", "*.3[gG][pP]",     "*.[wW][eE][bB][mM]",
      "*.[mM][xX][fF]",     "*.[dD][vV]"};
  EXPECT_EQ(videoFilterPatterns(), expected);
}

TEST(ToValidUtf8, ReplacesEachBadByte) {
  // Each bad byte gets its own U+FFFD: the cut-off sequence E2 82 gives two, not one.
  const std::vector<LiteralCase> cases = {
      {"", ""},
      {"/home/a/clip.mp4", "/home/a/clip.mp4"},
      {"/v/Urlaub \xC3\xBC.mp4", "/v/Urlaub \xC3\xBC.mp4"},
      {"/v/Urlaub \xFC.mp4", "/v/Urlaub \xEF\xBF\xBD.mp4"}, // Latin-1 ü
      {"\xC3", "\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toValidUtf8(c.text), c.literal) << c.text;
}

TEST(DpiScaleFrom, DividesOutTheToolkitScale) {
  EXPECT_EQ(dpiScaleFrom(96 * 1024, 1), 1.0);
  EXPECT_EQ(dpiScaleFrom(120 * 1024, 1), 1.25);
  EXPECT_EQ(dpiScaleFrom(144 * 1024, 1), 1.5);
  EXPECT_EQ(dpiScaleFrom(192 * 1024, 2), 1.0);
  // 288 / 96 = 3, and the toolkit's own factor of 2 leaves 1.5.
  EXPECT_EQ(dpiScaleFrom(288 * 1024, 2), 1.5);
  // Values of zero or below give no scale, which also rules out a division by zero.
  EXPECT_EQ(dpiScaleFrom(0, 1), std::nullopt);
  EXPECT_EQ(dpiScaleFrom(-1, 1), std::nullopt);
  EXPECT_EQ(dpiScaleFrom(96 * 1024, 0), std::nullopt);
}

} // namespace
} // namespace brevona::platform
