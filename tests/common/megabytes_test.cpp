#include "common/megabytes.h"

#include <gtest/gtest.h>

#include <limits>

namespace brevona {
namespace {

TEST(BytesFromMB, RoundsHalfUpAndIsDefinedForEveryNumber) {
  struct Case {
    double mb;
    std::int64_t bytes;
  };
  const Case cases[] = {
      {24.5, 25690112},
      {1, 1048576},
      {4000, 4194304000},
      {0.5 / 1048576, 1}, // exactly half a byte rounds up
      {0.4 / 1048576, 0},
      {0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bytesFromMB(c.mb), c.bytes) << c.mb;
}

// The sizes that the test mode and the terminal command read from their command lines.
TEST(BytesFromMB, BytesAreRoundedFromMegabytes) {
  EXPECT_EQ(bytesFromMB(24.5), 25690112);
  EXPECT_EQ(bytesFromMB(25), 26214400);
  EXPECT_EQ(bytesFromMB(0), 0);
  EXPECT_EQ(bytesFromMB(1e-6), 1);
  EXPECT_EQ(bytesFromMB(-3), -3145727); // truncation goes toward zero
  EXPECT_EQ(bytesFromMB(8796093022207.0), 9223372036853727232);
}

} // namespace
} // namespace brevona
