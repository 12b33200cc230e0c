#pragma once
// The time a job still needs, from its progress reports: the window and the terminal command
// show it. Pure: the caller passes the time of every report and question, so tests run it on a
// clock of their own.

#include <chrono>
#include <optional>
#include <string>

namespace brevona {

class TimeLeft {
public:
  using Clock = std::chrono::steady_clock;

  // One progress report at `now`: the job's fraction (of the whole job, corrections it still
  // expects included; it never goes back), the running encode's own fraction (negative outside an
  // encode) and the report's message, which names the encode.
  void report(Clock::time_point now, const std::string& message, double fraction, double step);

  // The seconds left at `now`, or nothing while too little is known: before kMinSeconds of the
  // job and kMinFraction of it. The job's speed is measured over the running encode once it has
  // run kMinEncodeSeconds (encodes differ: calibration samples, full encodes), else over the
  // whole job so far. Between reports the estimate counts down, and once a report is overdue
  // (kOverdueSeconds) it grows with the wait instead, as the speed up to now falls; while the job
  // runs it is at least 1 s, and 0 once the fraction has reached 1.
  [[nodiscard]] std::optional<double> left(Clock::time_point now) const;

  static constexpr double kMinFraction = 0.03;
  static constexpr double kMinSeconds = 8;
  static constexpr double kMinEncodeSeconds = 3;
  static constexpr double kOverdueSeconds = 10;

private:
  struct Mark {
    Clock::time_point at;
    double fraction = 0;
  };
  // Job fraction per second from `from` to the last report, or nothing.
  [[nodiscard]] std::optional<double> speedSince(const Mark& from) const;

  std::optional<Mark> first_;  // the first report
  std::optional<Mark> last_;   // the latest report
  std::optional<Mark> encode_; // the report that began the running encode
  std::string encodeMessage_;
  double encodeStep_ = -1;
};

} // namespace brevona
