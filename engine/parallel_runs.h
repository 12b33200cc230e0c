#pragma once
// Several encoder runs at once, each on a thread of its own, reported back on the calling task.

#include "common/context.h"
#include "common/log_sink.h"
#include "engine/cmdline.h"
#include "engine/types.h"

#include <cstddef>
#include <functional>

namespace brevona {

struct PlannedRun {
  Args args;
  double seconds = 1; // the run's expected output duration, for its progress
};

// Runs `count` encodes, at most `parallel` at a time, in order of index; run i starts only once
// run i - `parallel` has ended and its `finished` has been called. `start` builds run i just
// before it starts (so it may use what runs 0 to i - `parallel` measured, whatever the timing);
// `finished` is called once for each run that succeeded, `tick` with the seconds encoded so far,
// both on the calling task. Each run's log reaches `log` as a whole once it has ended. The first
// failure stops the other runs; the cancellation error wins whenever `ctx` has ended.
[[nodiscard]] Status runParallel(const Tools& tools, const Context& ctx, std::size_t count,
                                 int parallel, LogSink& log,
                                 const std::function<PlannedRun(std::size_t)>& start,
                                 const std::function<Status(std::size_t)>& finished,
                                 const std::function<void(double)>& tick);

} // namespace brevona
