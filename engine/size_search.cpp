#include "engine/size_search.h"

#include "common/format.h"
#include "common/fs.h"
#include "engine/plan.h"
#include "engine/result_check.h"
#include "i18n/catalog.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>

namespace brevona {
namespace {

// Inside a bracket, a step keeps at least this share of its width from either end, so that the
// bracket shrinks every time even when one end's size says little about the other.
constexpr double kBracketGuard = 0.15;
// A size that did not move at all between two knobs is a step of the encoder's answer (or a
// source at its encoder's smallest size): the next knob goes this far below what was over.
constexpr double kFarStep = 0.5;
// A secant's exponent is held within these: a step answer reads as a huge or a tiny slope.
constexpr double kMinExponent = 0.3;
constexpr double kMaxExponent = 2.0;
// One step changes the knob by these factors at most, as a correction from one point does.
constexpr double kMinFactor = 0.4;
constexpr double kMaxFactor = 1.6;
// Before the first candidate has measured anything, the corrections a job is expected to need.
constexpr double kPriorCorrections = 1.5;

bool near(double a, double b, double share) {
  return std::abs(a - b) <= share * std::max(std::abs(a), std::abs(b));
}

bool fits(const SearchPoint& p, std::int64_t target) {
  return p.size <= target;
}

// Whether the latest size repeats an earlier one (within 0.1 %) at a clearly different knob: the
// encoder no longer answers the knob.
bool unansweredKnob(const std::vector<SearchPoint>& points) {
  const SearchPoint& last = points.back();
  for (std::size_t i = 0; i + 1 < points.size(); ++i)
    if (near(static_cast<double>(points[i].size), static_cast<double>(last.size), 0.001) &&
        !near(points[i].knob, last.knob, 0.02))
      return true;
  return false;
}

// Whether the latest size repeats an earlier one (within 0.01 %).
bool sizeSeenBefore(const std::vector<SearchPoint>& points) {
  const SearchPoint& last = points.back();
  for (std::size_t i = 0; i + 1 < points.size(); ++i)
    if (near(static_cast<double>(points[i].size), static_cast<double>(last.size), 0.0001))
      return true;
  return false;
}

// How many earlier overshoots the latest size repeats, whatever their knobs.
int overshootRepeats(const std::vector<SearchPoint>& points, std::int64_t target) {
  const SearchPoint& last = points.back();
  int n = 0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i)
    if (!fits(points[i], target) &&
        near(static_cast<double>(points[i].size), static_cast<double>(last.size), 0.001))
      ++n;
  return n;
}

// The step of a secant through the latest two points, as a power law (size ∝ knob^e, e held to
// kMinExponent … kMaxExponent), so that a response steeper or flatter than in proportion is met
// in one step; none while the two do not tell a slope (the same knob or size, or a size that fell
// as the knob rose). Within kMinFactor … kMaxFactor of the latest knob.
std::optional<double> secantStep(const std::vector<SearchPoint>& points, double goal) {
  if (points.size() < 2) return std::nullopt;
  const SearchPoint& a = points[points.size() - 2];
  const SearchPoint& b = points.back();
  if (a.size <= 0 || b.size <= 0 || a.knob <= 0 || b.knob <= 0) return std::nullopt;
  const double dk = std::log(b.knob / a.knob);
  const double ds = std::log(static_cast<double>(b.size) / static_cast<double>(a.size));
  if (std::abs(dk) < 1e-6 || std::abs(ds) < 1e-3 || ds / dk <= 0) return std::nullopt;
  const double e = std::clamp(ds / dk, kMinExponent, kMaxExponent);
  const double factor = std::pow(goal / static_cast<double>(b.size), 1 / e);
  return b.knob * std::clamp(factor, kMinFactor, kMaxFactor);
}

// The last four candidates swung across the window twice (over, under, over, under, or the other
// way) close around it: closer than kSwingMargin, the sizes' own steps decide the side. One swing
// is not enough: the segments' model has measured both sides by then, and its next candidate
// lands between them as a rule.
bool swingIsNoise(const std::vector<SearchPoint>& points, std::int64_t target) {
  const std::size_t n = points.size();
  if (n < 4) return false;
  const auto side = [&](const SearchPoint& p) { return fits(p, target) ? -1 : 1; };
  for (std::size_t i = n - 3; i < n; ++i)
    if (side(points[i]) == side(points[i - 1])) return false;
  const double t = static_cast<double>(target);
  const SearchPoint& a = points[n - 1];
  const SearchPoint& b = points[n - 2];
  const double over = static_cast<double>(std::max(a.size, b.size));
  const double under = static_cast<double>(std::min(a.size, b.size));
  return over <= (1 + kSwingMargin) * t && under >= (1 - kSwingMargin) * kFloorShare * t;
}

} // namespace

void JobProgress::report(const std::string& message, double running, double step) {
  const double f = base_ + (to_ - base_) * std::clamp(running / ahead_, 0.0, 1.0);
  last_ = std::clamp(f, std::max(last_, from_), to_);
  fn_(message, last_, step);
}

double expectedCandidates(const std::vector<SearchPoint>& points, std::int64_t targetBytes) {
  if (points.empty()) return 1 + kPriorCorrections;
  const auto last = static_cast<double>(points.back().size);
  const double target = static_cast<double>(targetBytes);
  if (last <= target && last >= kFloorShare * target) return 0;
  const double off = std::abs(last / (kGoalShare * target) - 1);
  // Means over the jobs, not counts: a correction sometimes needs another.
  const double more = off < 0.03 ? 1.4 : off < 0.15 ? 1.8 : 2.5;
  return std::min(more, static_cast<double>(kMaxCandidates) - static_cast<double>(points.size()));
}

NextKnob nextKnob(const CandidateMaker& maker, const std::vector<SearchPoint>& points, double goal,
                  std::int64_t targetBytes) {
  NextKnob out;
  const double lowest = maker.lowestKnob();
  const double highest = maker.highestKnob();
  std::optional<SearchPoint> fit, over; // the fit with the highest knob, the lowest overshoot
  for (const SearchPoint& p : points) {
    if (fits(p, targetBytes)) {
      if (!fit || p.knob > fit->knob) fit = p;
    } else if (!over || p.knob < over->knob) {
      over = p;
    }
  }
  double knob = maker.knobFor(goal, points);
  if (maker.stateless()) {
    if (const auto secant = secantStep(points, goal)) knob = *secant;
  }
  if (maker.stateless() && fit && over) {
    const double width = over->knob - fit->knob;
    // A fit above an overshoot is the encoder's noise; a bracket narrower than the encoder
    // resolves holds no other answer.
    if (width <= maker.resolution(fit->knob)) {
      out.bracketTooNarrow = true;
      out.knob = fit->knob;
      return out;
    }
    const double lo = fit->knob + kBracketGuard * width;
    const double hi = over->knob - kBracketGuard * width;
    if (!(knob >= lo && knob <= hi)) {
      // The step leaves the bracket's inner part: one between its measured ends instead.
      double t = 0.5;
      if (over->size > fit->size)
        t = (goal - static_cast<double>(fit->size)) / static_cast<double>(over->size - fit->size);
      knob = fit->knob + std::clamp(t, kBracketGuard, 1 - kBracketGuard) * width;
    }
  } else if (over && !fit) {
    // Each overshoot of a size already seen goes farther down than the last.
    const int repeats = overshootRepeats(points, targetBytes);
    if (repeats > 0) knob = std::min(knob, std::pow(kFarStep, repeats) * over->knob);
    if (maker.stateless()) knob = std::min(knob, over->knob - maker.resolution(over->knob));
  } else if (fit && !over && maker.stateless()) {
    knob = std::max(knob, fit->knob + maker.resolution(fit->knob));
  }
  out.knob = std::floor(std::clamp(knob, lowest, std::max(lowest, highest)));
  return out;
}

Expected<SearchOutcome> runSizeSearch(const Tools& tools, const Context& ctx, const MediaInfo& info,
                                      const Plan& plan, std::int64_t targetBytes,
                                      CandidateMaker& maker, const SearchPlace& place,
                                      JobProgress& progress, LogSink& log) {
  const auto settle = [&](Error e) -> std::unexpected<Error> {
    return std::unexpected(ctx.done() ? errCancelled() : std::move(e));
  };
  const double target = static_cast<double>(targetBytes);
  const auto floorBytes = static_cast<std::int64_t>(kFloorShare * target);
  const double goal = kGoalShare * target;
  const std::string noun = maker.noun();
  const auto ended = [&] { log.write(noun + "s end: another one cannot improve the kept file\n"); };

  SearchOutcome out;
  std::vector<SearchPoint> points;
  double knob = std::floor(std::clamp(maker.firstKnob(), maker.lowestKnob(),
                                      std::max(maker.lowestKnob(), maker.highestKnob())));
  for (int n = 1; n <= kMaxCandidates; ++n) {
    const bool first = n == 1;
    const std::string message =
        (first ? T("e_encode", plan.OutW, plan.OutH) : T("e_correct", n - 1)) + " …";
    const double work = maker.work(first);
    // The work still expected: this candidate, and the corrections the points so far suggest.
    const double more = std::max(0.0, expectedCandidates(points, targetBytes) - 1);
    progress.expect(work + more * maker.work(false));
    progress.report(message, 0, 0);

    if (ctx.done()) return std::unexpected(errCancelled());
    const auto made = maker.make(ctx, knob, place.candidatePath,
                                 [&](double f) { progress.report(message, work * f, f); });
    if (!made) return settle(made.error());
    if (made->same) {
      if (out.bestSize >= 0) {
        ended();
      } else {
        // Nothing left to lower and nothing fitted.
        out.floorOvershoots = true;
        log.write(noun + "s end: over the target even at the lowest video rate\n");
      }
      break;
    }
    out.candidates = n;

    const auto size = fileSize(place.candidatePath);
    if (!size) return fail("stat " + place.candidatePath + ": " + errnoText(errno));
    const std::string head = noun + " " + std::to_string(n) + ": ";
    log.write(head + maker.describe(*size) + "\n");
    // A file that does not read back is never kept, not even as a step towards the target.
    if (const Status good = checkResult(tools, ctx, info, place.candidatePath, place.sourcePath);
        !good) {
      log.write(head + good.error().message + "\n");
      return settle(good.error());
    }
    if (*size <= targetBytes && *size > out.bestSize) {
      (void)removeFile(place.bestPath);
      if (renameFile(place.candidatePath, place.bestPath) != 0)
        return fail("rename " + place.candidatePath + ": " + errnoText(errno));
      out.bestSize = *size;
      maker.kept(knob, *size);
    }
    points.push_back({knob, *size});
    if (*size >= floorBytes && *size <= targetBytes) break;

    const bool kept = out.bestSize >= 0;
    if (*size < floorBytes && knob >= maker.highestKnob()) {
      // At the encoder's highest rate already: this is the result.
      out.heldAtCeiling = true;
      log.write(noun + "s end: the video rate is at the encoder's maximum of " +
                fmtFixed(maker.highestKnob(), 0) +
                " bit/s, so the result is smaller than the target\n");
      break;
    }
    if (!kept && knob <= maker.lowestKnob()) {
      out.floorOvershoots = true;
      log.write(noun + "s end: over the target even at the lowest video rate\n");
      break;
    }
    if (kept) {
      // A method that builds on its earlier candidates and comes back to a size it made before
      // is going round in a circle.
      const bool circling = !maker.stateless() && sizeSeenBefore(points);
      // A swing across the window close around it is the encoder's noise for a method without a
      // bracket; with one, the bracket narrows instead, until the encoder cannot resolve it.
      const bool swing = !maker.stateless() && swingIsNoise(points, targetBytes);
      if (unansweredKnob(points) || swing || circling) {
        ended();
        break;
      }
    }
    const NextKnob next = nextKnob(maker, points, goal, targetBytes);
    bool repeats = false;
    if (maker.stateless())
      for (const SearchPoint& p : points)
        repeats = repeats || std::abs(p.knob - next.knob) < std::max(1.0, 0.001 * p.knob);
    if (next.bracketTooNarrow || repeats) {
      if (kept) {
        ended();
      } else {
        // Only the floor can repeat while nothing fits: every step goes below what was over.
        out.floorOvershoots = true;
        log.write(noun + "s end: over the target even at the lowest video rate\n");
      }
      break;
    }
    knob = next.knob;
  }
  return out;
}

} // namespace brevona
