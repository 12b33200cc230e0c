#pragma once
// The size search that every way of reaching the size shares. A method only says how it makes a
// candidate for a setting of its knob (one encode at a video rate; segments at their rates and a
// join); the search owns the rest: the window (from kFloorShare of the target up to the target,
// never over it), the kept largest fit, the read-back check of every candidate, the bracket
// between a fitting and an overshooting candidate, the stop rules, the job's progress and the
// log lines.

#include "common/context.h"
#include "common/log_sink.h"
#include "engine/types.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace brevona {

// The window's floor as a share of the target, and the size every step aims at inside it.
inline constexpr double kFloorShare = 0.99;
inline constexpr double kGoalShare = 0.993;

// A search makes at most this many candidates.
inline constexpr int kMaxCandidates = 8;

// One candidate made: the knob it was made at and its size.
struct SearchPoint {
  double knob = 0;
  std::int64_t size = 0;
};

// What a method reports of a candidate it was asked for.
struct Made {
  bool same = false; // nothing differs from the last candidate: no new file was made
};

// A way of making candidates. The knob grows with the size (a rate, or the bytes a method's own
// model is asked for); the search never asks below lowestKnob() or above highestKnob().
class CandidateMaker {
public:
  CandidateMaker() = default;
  CandidateMaker(const CandidateMaker&) = delete;
  CandidateMaker& operator=(const CandidateMaker&) = delete;
  virtual ~CandidateMaker() = default;

  // "attempt" or "round": the log lines' name of one candidate.
  [[nodiscard]] virtual std::string noun() const = 0;
  [[nodiscard]] virtual double firstKnob() const = 0;
  [[nodiscard]] virtual double lowestKnob() const = 0;
  [[nodiscard]] virtual double highestKnob() const = 0;
  // Whether the same knob always makes the same candidate (a rate for one whole encode). A method
  // whose candidates build on the ones before (segments kept from earlier rounds) is corrected by
  // its own model from the latest candidate instead of by a bracket over the knob.
  [[nodiscard]] virtual bool stateless() const = 0;
  // The smallest change of the knob near `knob` that the encoder answers.
  [[nodiscard]] virtual double resolution(double knob) const = 0;
  // The knob the method's own model expects to give `bytes`, from what it has measured (`points`
  // holds every candidate so far, the latest last). Used until a bracket is known.
  [[nodiscard]] virtual double knobFor(double bytes,
                                       const std::vector<SearchPoint>& points) const = 0;
  // The work of the next candidate, in seconds of source encoded: the first one, or a correction.
  [[nodiscard]] virtual double work(bool first) const = 0;
  // Makes the candidate for `knob` at `path`, reporting its own fraction (0 to 1) as it runs.
  [[nodiscard]] virtual Expected<Made> make(const Context& ctx, double knob,
                                            const std::string& path,
                                            const std::function<void(double)>& fraction) = 0;
  // The log line's text after "<noun> <n>: " for the candidate just made, of `size` bytes.
  [[nodiscard]] virtual std::string describe(std::int64_t size) const = 0;
  // Called with the kept file's knob and size whenever a candidate becomes the largest fit.
  virtual void kept(double /*knob*/, std::int64_t /*size*/) {}
};

// The job's fraction for a caller that knows the work it still expects. Each expect() spreads
// what is left of the band [from, to] over the work expected from then on, so the fraction never
// goes back and does not stand still when the estimate grows: it moves on more slowly instead.
// A time left built on it (time so far × (1 − f) ÷ f) includes the corrections still expected.
class JobProgress {
public:
  JobProgress(ProgressFn fn, double from, double to)
      : fn_(std::move(fn)), from_(from), to_(to), base_(from), last_(from) {}

  // From here on `ahead` work (seconds of source encoded) is expected before the band's end.
  void expect(double ahead) {
    base_ = last_;
    ahead_ = std::max(ahead, 1e-9);
  }
  // Reports `message` with the fraction after `running` of the work expected at the last
  // expect(), and `step`, the running encode's own fraction (negative outside an encode).
  void report(const std::string& message, double running = 0, double step = -1);
  [[nodiscard]] double fraction() const { return last_; }

private:
  ProgressFn fn_;
  double from_, to_;
  double base_, last_;
  double ahead_ = 1;
};

struct SearchOutcome {
  std::int64_t bestSize = -1; // the largest fit, kept as the search's best path; -1: none
  int candidates = 0;
  // Nothing fitted and the lowest knob still came out over the target.
  bool floorOvershoots = false;
  // The kept file lies below the window because the encoder takes no higher rate.
  bool heldAtCeiling = false;
  // The audio rate of the kept file, when a method changed it from the plan's (else 0).
  std::int64_t audioBitrate = 0;
};

struct SearchPlace {
  std::string candidatePath; // where each candidate is made
  std::string bestPath;      // where the largest fit is kept
  std::string sourcePath;    // the source, whose packets tell its length where its header errs
};

// Runs the search: at most kMaxCandidates candidates, each read back with checkResult before it
// may be kept; stops in the window, or once another candidate cannot improve the kept file.
// Every failure ends it (the cancellation error whenever `ctx` has ended).
[[nodiscard]] Expected<SearchOutcome> runSizeSearch(const Tools& tools, const Context& ctx,
                                                    const MediaInfo& info, const Plan& plan,
                                                    std::int64_t targetBytes, CandidateMaker& maker,
                                                    const SearchPlace& place, JobProgress& progress,
                                                    LogSink& log);

// The next knob from the measured points, as the search chooses it; `goal` in bytes. Exposed for
// its table of cases. Returns a knob within the maker's bounds.
struct NextKnob {
  double knob = 0;
  bool bracketTooNarrow = false; // a fit and an overshoot closer than the encoder resolves
};
[[nodiscard]] NextKnob nextKnob(const CandidateMaker& maker, const std::vector<SearchPoint>& points,
                                double goal, std::int64_t targetBytes);

// How many more candidates the search still expects after `points` (0 once in the window).
[[nodiscard]] double expectedCandidates(const std::vector<SearchPoint>& points,
                                        std::int64_t targetBytes);

} // namespace brevona
