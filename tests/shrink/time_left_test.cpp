// The job's time left from its progress reports, on a clock of the test's own.
#include "app/time_left.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brevona {
namespace {

using Clock = TimeLeft::Clock;

Clock::time_point at(double seconds) {
  return Clock::time_point{} +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

struct Report {
  double atS;
  const char* message;
  double fraction, step;
};

TimeLeft fed(const std::vector<Report>& reports) {
  TimeLeft t;
  for (const auto& r : reports)
    t.report(at(r.atS), r.message, r.fraction, r.step);
  return t;
}

// Unknown while it would be a guess, never zero while the job runs, zero once it is done.
TEST(TimeLeftTest, UnknownEarlyNeverZeroWhileRunningZeroWhenDone) {
  struct Case {
    const char* name;
    std::vector<Report> reports;
    double askS;
    std::optional<double> left;
  } cases[] = {
      {"no report", {}, 5, std::nullopt},
      {"before 8 s", {{0, "a", 0, -1}, {7.9, "a", 0.5, -1}}, 7.9, std::nullopt},
      {"below 3 %", {{0, "a", 0, -1}, {100, "a", 0.02, -1}}, 100, std::nullopt},
      {"no headway yet", {{0, "a", 0.1, -1}, {20, "a", 0.1, -1}}, 20, std::nullopt},
      {"steady: the rest at the same speed", {{0, "a", 0, -1}, {10, "a", 0.25, -1}}, 10, 30},
      {"nearly done is still at least 1 s", {{0, "a", 0, -1}, {99, "a", 0.999, -1}}, 99, 1},
      {"done", {{0, "a", 0, -1}, {10, "a", 1, -1}}, 10, 0},
      {"a fraction that would go back is held",
       {{0, "a", 0, -1}, {10, "a", 0.5, -1}, {20, "a", 0.2, -1}},
       20,
       20},
  };
  for (const auto& c : cases) {
    const auto left = fed(c.reports).left(at(c.askS));
    ASSERT_EQ(left.has_value(), c.left.has_value()) << c.name;
    if (left) {
      EXPECT_NEAR(*left, *c.left, 1e-6) << c.name;
    }
  }
}

// A correction after a quick first encode: the job's fraction counts the corrections it expects,
// and the speed is the running encode's, so the estimate follows the slow correction instead of
// the whole job's average (or an encode's own end, "almost done" before every correction).
TEST(TimeLeftTest, ACorrectionIsMeasuredByItsOwnSpeed) {
  // Calibration and a first encode take the job to 0.5 in 20 s; the correction then moves it by
  // 0.01 every 2 s, so the 0.45 left at 0.55 need 90 s.
  const std::vector<Report> reports = {
      {0, "Analysing …", 0, -1},
      {5, "Encoding …", 0.1, 0},
      {20, "Encoding …", 0.5, 1},
      {20, "Size correction 1 …", 0.5, 0},
      {24, "Size correction 1 …", 0.52, 0.1},
      {30, "Size correction 1 …", 0.55, 0.25},
  };
  const auto left = fed(reports).left(at(30));
  ASSERT_TRUE(left);
  EXPECT_NEAR(*left, 90, 1e-6);
  // The whole job's average would say 24.5 s; within its first seconds the correction's speed is
  // not yet known and the average stands.
  std::vector<Report> early(reports.begin(), reports.begin() + 4);
  early.push_back({22, "Size correction 1 …", 0.51, 0.05});
  const auto before = fed(early).left(at(22));
  ASSERT_TRUE(before);
  EXPECT_NEAR(*before, 0.49 / (0.51 / 22), 1e-6);
}

// Between reports the estimate counts down; once a report is overdue it grows with the wait. So
// it never stands still while the job runs, whatever the reports do.
TEST(TimeLeftTest, NeverStandsStillBetweenReports) {
  const TimeLeft t = fed({{0, "Encoding …", 0, 0}, {20, "Encoding …", 0.2, 0.2}});
  struct Case {
    double askS, left;
  } cases[] = {
      {20, 80},             // 0.8 left at 0.01 a second
      {25, 75},             // counted down
      {30, 70},             // the report may still be on its way
      {31, 0.8 * 31 / 0.2}, // overdue: no headway since, so the speed up to now is lower
      {60, 0.8 * 60 / 0.2}, // and grows with every second
  };
  std::optional<double> before;
  for (const auto& c : cases) {
    const auto left = t.left(at(c.askS));
    ASSERT_TRUE(left) << c.askS;
    EXPECT_NEAR(*left, c.left, 1e-6) << c.askS;
    if (before) {
      EXPECT_NE(*left, *before) << c.askS;
    }
    before = left;
  }
  // A countdown that has run out stays at 1 s only until the report is overdue.
  const TimeLeft quick = fed({{0, "a", 0, -1}, {10, "a", 0.9, -1}});
  EXPECT_NEAR(*quick.left(at(12)), 1, 1e-6);
  EXPECT_GT(*quick.left(at(21)), 1);
}

} // namespace
} // namespace brevona
