// The pure pieces of the test mode: size text, byte count, duration text, progress lines, the
// escaping of what goes into the report.

#include "app/test_mode.h"
#include "tests/ci_required.h"

#include <gtest/gtest.h>

#include <clocale>
#include <vector>

namespace brevona {
namespace {

// Runs the test mode's text helpers over tables of inputs and exact expected results: sizes,
// durations, progress percentages and escaped control characters. The checks do not stop at the
// first mismatch, so one run reports each failing row. ProgressLines is the helper with state
// between calls, so linesFor feeds a whole sequence to one new object, and the locale test
// restores the process-wide setting it changes.
TEST(SizeTextTest, ReadsTheLeadingNumberWithCommaOrPoint) {
  struct Case {
    const char* text;
    double mb;
  } cases[] = {
      {"24,5", 24.5},
      {"25", 25},
      {" \t 25MB", 25},
      {"+7.5", 7.5},
      {"-3", -3},
      {"1,234.5", 1.234},
      {".5", 0.5},
      {",5", 0.5},
      {"1e1", 10},
      {"10.", 10},
      {"", 0},
      {"abc", 0},
      {"MB25", 0},
      {"- 5", 0},
      {"0x10", 0},
      {"inf", 0},
      {"-Infinity", 0},
      {"nan", 0},
      {"1e999", 0},
      {"1e300", 0},
      // The largest size whose byte count still fits 64 bits, and the first that does not.
      {"8796093022207", 8796093022207.0},
      {"8796093022208", 0},
  };
  // Reading stops at the second separator, so "1,234.5" gives 1.234. Unusable text gives 0, as
  // does a size too large: 8796093022208 is 2^43, and times 2^20 bytes that is 2^63, one past the
  // signed 64-bit maximum.
  for (const auto& c : cases)
    EXPECT_EQ(parseSizeMB(c.text), c.mb) << '"' << c.text << '"';
}

TEST(SizeTextTest, IgnoresTheProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string behind the returned pointer.
  std::string saved = old ? old : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
    BREVONA_SKIP_OUTSIDE_CI("de_DE.UTF-8 is not installed");
  EXPECT_EQ(parseSizeMB("24.5"), 24.5);
  EXPECT_EQ(parseSizeMB("24,5"), 24.5);
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(DurationTextTest, HoursMinutesSecondsWithoutLeadingZeros) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "0s"},          {0.49, "0s"},     {0.5, "1s"},      {45, "45s"},
      {59.4, "59s"},      {59.5, "1m0s"},   {83.4, "1m23s"},  {120, "2m0s"},
      {3599.5, "1h0m0s"}, {3605, "1h0m5s"}, {7384, "2h3m4s"}, {90061, "25h1m1s"},
  };
  // Rounding comes before the split into units: 59.5 becomes 60 and so "1m0s", not "60s". Hours do
  // not roll over into days.
  for (const auto& c : cases)
    EXPECT_EQ(durationText(c.seconds), c.text) << c.seconds;
}

std::vector<int> linesFor(const std::vector<double>& fractions) {
  ProgressLines lines;
  std::vector<int> out;
  for (double f : fractions)
    if (auto pct = lines.next(f)) out.push_back(*pct);
  return out;
}

TEST(ProgressLinesTest, OneLineWheneverTheTensDigitChanges) {
  std::vector<double> smallSteps;
  // Dividing a whole number each time avoids accumulated error, so the last step is exactly 1.
  for (int i = 0; i <= 1000; ++i)
    smallSteps.push_back(i / 1000.0);
  struct Case {
    const char* name;
    std::vector<double> fractions;
    std::vector<int> lines;
  } cases[] = {
      {"small steps", smallSteps, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      {"below ten", {0, 0.01, 0.05, 0.099}, {}},
      {"a jump", {0.05, 0.09, 0.25, 0.27, 0.31}, {25, 31}},
      {"a correction falls back", {0.84, 0.85, 1, 0.85, 0.9, 1, 0.99}, {84, 100, 85, 90, 100, 99}},
      {"out of range", {-1, 0.5, 2}, {50, 100}},
  };
  // In "a jump", 0.05 and 0.09 stay below ten, 0.25 gives 25, 0.27 keeps the same tens digit and
  // 0.31 gives 31. A fall counts as a change too: 100 back to 85 gives a line.
  for (const auto& c : cases)
    EXPECT_EQ(linesFor(c.fractions), c.lines) << c.name;
}

TEST(EscapeControlsTest, WritesOutEveryControlCharacterAndNothingElse) {
  struct Case {
    // A std::string rather than a char pointer, so that the row with an embedded NUL keeps all
    // seven bytes.
    std::string in;
    std::string want;
  } cases[] = {
      {"clip.mp4", "clip.mp4"},
      {"a\nRESULT: OK b", "a\\nRESULT: OK b"},
      {"cr\rtab\tbell\a", "cr\\rtab\\tbell\\x07"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"esc\x1b[2Jdel\x7f", "esc\\x1B[2Jdel\\x7F"},
      {"nel\xC2\x85 ls\xE2\x80\xA8 ps\xE2\x80\xA9", "nel\\u0085 ls\\u2028 ps\\u2029"},
      // Printable text in any script, and bytes that are not UTF-8, stay as they are.
      {"Caf\xC3\xA9 \xE6\x98\xA0\xE7\x94\xBB \\n", "Caf\xC3\xA9 \xE6\x98\xA0\xE7\x94\xBB \\n"},
      {"\xC2\xA0 \xE2\x80\xA7 \xFF\xFE \xC2", "\xC2\xA0 \xE2\x80\xA7 \xFF\xFE \xC2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escapeControls(c.in), c.want) << c.in;
}

} // namespace
} // namespace brevona
