#include "app/time_left.h"

#include <algorithm>
#include <cmath>

namespace brevona {
namespace {

double secondsBetween(TimeLeft::Clock::time_point a, TimeLeft::Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

} // namespace

void TimeLeft::report(Clock::time_point now, const std::string& message, double fraction,
                      double step) {
  if (!(fraction >= 0)) fraction = 0;
  fraction = std::min(1.0, std::max(fraction, last_ ? last_->fraction : 0.0));
  const Mark mark{now, fraction};
  if (!first_) first_ = mark;
  if (step >= 0) {
    // A new message, or an encode's fraction that starts again, is the next encode.
    if (!encode_ || message != encodeMessage_ || step < encodeStep_) {
      encode_ = mark;
      encodeMessage_ = message;
    }
    encodeStep_ = step;
  } else {
    encode_.reset();
    encodeStep_ = -1;
  }
  last_ = mark;
}

std::optional<double> TimeLeft::speedSince(const Mark& from) const {
  const double seconds = secondsBetween(from.at, last_->at);
  const double gained = last_->fraction - from.fraction;
  if (!(seconds > 0) || !(gained > 0)) return std::nullopt;
  return gained / seconds;
}

std::optional<double> TimeLeft::left(Clock::time_point now) const {
  if (!last_) return std::nullopt;
  if (last_->fraction >= 1) return 0.0;
  const double elapsed = secondsBetween(first_->at, now);
  if (last_->fraction < kMinFraction || elapsed < kMinSeconds) return std::nullopt;

  std::optional<double> speed;
  std::optional<Mark> from;
  if (encode_ && secondsBetween(encode_->at, last_->at) >= kMinEncodeSeconds) {
    speed = speedSince(*encode_);
    from = encode_;
  }
  if (!speed) {
    speed = speedSince(*first_);
    from = first_;
  }
  if (!speed) return std::nullopt;
  const double remaining = 1 - last_->fraction;
  const double sinceReport = std::max(0.0, secondsBetween(last_->at, now));
  // Counted down from the last report while the next one may still be on its way ...
  if (sinceReport <= kOverdueSeconds) return std::max(1.0, remaining / *speed - sinceReport);
  // ... and once it is overdue, the job has made no headway since: its speed over the same
  // stretch up to now is lower, and falls further with every second of waiting.
  const double gained = last_->fraction - from->fraction;
  return std::max(1.0, remaining * secondsBetween(from->at, now) / gained);
}

} // namespace brevona
