/*
 * Pins down number formatting by comparing doubles with the exact text wanted, then repeats a few
 * of them under a German locale, where the C library would write a comma. A last test covers
 * rounding to whole numbers, whose rule for ties differs from that of the fixed format.
 */
#include "common/format.h"
#include "tests/ci_required.h"

#include <gtest/gtest.h>

#include <clocale>

namespace brevona {
namespace {

// Values that lie exactly between two results go to the even digit: 2.5 gives "2", 3.5 gives "4"
// and 0.125 gives "0.12".
TEST(FormatTest, FixedRoundsTheExactBinaryValue) {
  struct Case {
    double x;
    int decimals;
    const char* want;
  } cases[] = {
      {2.5, 0, "2"},          {3.5, 0, "4"},
      {1284.6, 2, "1284.60"}, {0.125, 2, "0.12"},
      {13.5, 2, "13.50"},     {10, 1, "10.0"},
      {-1.25, 1, "-1.2"},     {0.6234, 4, "0.6234"},
      {1, 4, "1.0000"},       {1e20, 0, "100000000000000000000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fmtFixed(c.x, c.decimals), c.want) << c.x;
}

TEST(FormatTest, GoFloatIsShortestWithExponentFromSix) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {
      {0, "0"},
      {25, "25"},
      {12.5, "12.5"},
      {161, "161"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.5, "-2.5"},
      {30000.0 / 1001, "29.97002997002997"},
      {1e21, "1e+21"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(goFloat(c.x), c.want) << c.want;
}

TEST(FormatTest, NoNumberDependsOnTheProcessLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string that the pointer refers to.
  std::string saved = old ? old : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
    BREVONA_SKIP_OUTSIDE_CI("de_DE.UTF-8 is not installed");
  EXPECT_EQ(fmtFixed(1.5, 2), "1.50");
  EXPECT_EQ(goFloat(12.5), "12.5");
  std::setlocale(LC_ALL, saved.c_str());
}

// Ties leave zero on both sides, so 2.5 gives 3 here although fmtFixed writes "2".
TEST(FormatTest, RoundHalfAwayFromZero) {
  EXPECT_EQ(roundHalfAway(2.5), 3);
  EXPECT_EQ(roundHalfAway(-2.5), -3);
  EXPECT_EQ(roundHalfAway(149.85), 150);
  EXPECT_EQ(roundHalfAway(62.5), 63);
}

} // namespace
} // namespace brevona
