#pragma once
// A cancellable context, handed down to every child process: a stop token, plus an optional
// deadline after which the context counts as ended too. It is a small value; copies share the
// stop state of the std::stop_source that made the token.

#include <chrono>
#include <optional>
#include <stop_token>

namespace brevona {

struct Context {
  using Clock = std::chrono::steady_clock;

  std::stop_token stop;                      // default: can never be stopped
  std::optional<Clock::time_point> deadline; // empty: no time limit

  // True once a stop was requested or the deadline has passed. Safe from any thread.
  [[nodiscard]] bool done() const {
    return stop.stop_requested() || (deadline && Clock::now() >= *deadline);
  }

  // A copy of this context that also ends `limit` from now (or at its own earlier deadline).
  [[nodiscard]] Context withTimeout(Clock::duration limit) const {
    Context c = *this;
    auto d = Clock::now() + limit;
    if (!c.deadline || d < *c.deadline) c.deadline = d;
    return c;
  }
};

} // namespace brevona
