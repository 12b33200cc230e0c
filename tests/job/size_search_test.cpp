// The size search against stand-in engines that answer the knob in proportion, in steps, with
// noise, and not at all: where it stops, what it keeps, and that it never asks outside a bracket
// once it has one. The candidates are files written in the process; the read-back check runs the
// stand-in analyser.

#include "stand_in_world.h"

#include "engine/plan.h"
#include "engine/probe.h"
#include "engine/size_search.h"

#include <cmath>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <unistd.h>

namespace brevona {
namespace {

using testing::StandInJob;

constexpr std::int64_t kTarget = 1'000'000;

// A maker whose candidate for a knob (bit/s over 10 s) has the size `answer` gives; the n-th call
// is numbered from 0.
class StandInMaker final : public CandidateMaker {
public:
  using Answer = std::function<double(double knob, int call)>;
  StandInMaker(Answer answer, double first, double highest = 1e8)
      : answer_(std::move(answer)), first_(first), highest_(highest) {}

  [[nodiscard]] std::string noun() const override { return "attempt"; }
  [[nodiscard]] double firstKnob() const override { return first_; }
  [[nodiscard]] double lowestKnob() const override { return 10000; }
  [[nodiscard]] double highestKnob() const override { return highest_; }
  [[nodiscard]] bool stateless() const override { return true; }
  [[nodiscard]] double resolution(double knob) const override {
    return std::max(1000.0, 0.001 * knob);
  }
  [[nodiscard]] double knobFor(double bytes,
                               const std::vector<SearchPoint>& points) const override {
    const SearchPoint& last = points.back();
    return last.knob * std::clamp(bytes / static_cast<double>(last.size), 0.4, 1.6);
  }
  [[nodiscard]] double work(bool /*first*/) const override { return 10; }
  [[nodiscard]] Expected<Made> make(const Context& /*ctx*/, double knob, const std::string& path,
                                    const std::function<void(double)>& fraction) override {
    knobs.push_back(knob);
    const auto size = static_cast<off_t>(std::llround(answer_(knob, calls_++)));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) return fail("write " + path);
    ::close(fd);
    fraction(0.5);
    fraction(1);
    return Made{};
  }
  [[nodiscard]] std::string describe(std::int64_t size) const override {
    return "knob " + std::to_string(static_cast<std::int64_t>(knobs.back())) + " -> " +
           std::to_string(size) + " bytes";
  }

  std::vector<double> knobs;

private:
  Answer answer_;
  double first_, highest_;
  int calls_ = 0;
};

// A pseudo-random number in [-1, 1] for a call: the encoder's run-to-run noise.
double noise(int call) {
  unsigned h = static_cast<unsigned>(call) * 2654435761u;
  h ^= h >> 13;
  return static_cast<double>(h % 2001) / 1000.0 - 1;
}

class SizeSearchTest : public StandInJob {
protected:
  struct Run {
    Expected<SearchOutcome> outcome = std::unexpected(makeError("not run"));
    std::vector<double> knobs;
    std::vector<std::int64_t> sizes;
  };

  Run search(StandInMaker& maker) {
    describe({});
    encodes({});
    Run r;
    const auto info = Probe(standIn(), {}, source);
    EXPECT_TRUE(info) << info.error().message;
    if (!info) return r;
    Plan plan;
    plan.OutW = 320;
    plan.OutH = 240;
    log = {};
    steps.clear();
    JobProgress progress(
        [this](const std::string& m, double f, double s) { steps.push_back({m, f, s}); }, 0.01,
        0.97);
    const SearchPlace place{joinPath(tmp, "candidate.mp4"), joinPath(tmp, "best.mp4"), source};
    r.outcome = runSizeSearch(standIn(), {}, *info, plan, kTarget, maker, place, progress, log);
    r.knobs = maker.knobs;
    for (const std::string& line : logLines("attempt "))
      r.sizes.push_back(std::stoll(line.substr(line.rfind("-> ") + 3)));
    return r;
  }
};

enum class Ends { InWindow, KeptBelow, FloorOver };

TEST_F(SizeSearchTest, BracketAndStopRulesOverEnginesThatAnswerInStepsWithNoiseAndNotAtAll) {
  const double t = kTarget;
  struct Case {
    const char* name;
    StandInMaker::Answer answer;
    double first;
    Ends ends;
    std::size_t atMost; // candidates
  };
  const Case cases[] = {
      {"in proportion", [](double k, int) { return 1.25 * k; }, 800000 * 0.9, Ends::InWindow, 2},
      {"bytes grow slower than the rate",
       [&](double k, int) { return t * std::pow(k / 800000, 0.6); }, 500000, Ends::InWindow, 4},
      {"bytes grow faster than the rate",
       [&](double k, int) { return t * std::pow(k / 800000, 1.5); }, 1200000, Ends::InWindow, 4},
      // Steps of 4 % of the target, at 0.98 and 1.02: no knob lands in the window.
      {"in steps that skip the window",
       [&](double k, int) { return t * (0.98 + 0.04 * std::floor((k - 800000) / 32000 + 0.5)); },
       900000, Ends::KeptBelow, 8},
      {"in steps of 0.5 %",
       [&](double k, int) { return 0.005 * t * std::floor(k / 800000 / 0.005); }, 700000,
       Ends::InWindow, 4},
      {"with 2 % noise", [&](double k, int n) { return t * k / 800000 * (1 + 0.02 * noise(n)); },
       820000, Ends::InWindow, 8},
      {"with 5 % noise", [&](double k, int n) { return t * k / 800000 * (1 + 0.05 * noise(n)); },
       820000, Ends::KeptBelow, 8},
      {"not at all, below", [&](double, int) { return 0.9 * t; }, 800000, Ends::KeptBelow, 2},
      // A one-frame source: the same size whatever the rate, over the target.
      {"not at all, over", [&](double, int) { return 1.05 * t; }, 800000, Ends::FloorOver, 8},
      // Over until far lower rates: the step after a size that did not move goes far.
      {"not at all until far below",
       [&](double k, int) { return k > 300000 ? 1.02 * t : 0.995 * t; }, 800000, Ends::InWindow, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInMaker maker(c.answer, c.first);
    const Run r = search(maker);
    ASSERT_TRUE(r.outcome) << r.outcome.error().message << "\n" << log.text();
    const SearchOutcome& o = *r.outcome;
    EXPECT_LE(r.knobs.size(), c.atMost) << log.text();
    EXPECT_LE(r.knobs.size(), static_cast<std::size_t>(kMaxCandidates));
    ASSERT_EQ(r.sizes.size(), r.knobs.size());
    // The kept file is the largest that fitted, never one over the target.
    std::int64_t largest = -1;
    for (std::int64_t s : r.sizes)
      if (s <= kTarget) largest = std::max(largest, s);
    EXPECT_EQ(o.bestSize, largest) << log.text();
    switch (c.ends) {
    case Ends::InWindow:
      EXPECT_GE(o.bestSize, kTarget * 99 / 100) << log.text();
      break;
    case Ends::KeptBelow:
      EXPECT_GE(o.bestSize, 0) << log.text();
      EXPECT_EQ(logLines("attempts end:").size(), 1u) << log.text();
      break;
    case Ends::FloorOver:
      EXPECT_TRUE(o.floorOvershoots) << log.text();
      EXPECT_EQ(o.bestSize, -1);
      EXPECT_EQ(r.knobs.back(), 10000) << "down to the lowest rate";
      break;
    }
    // No knob is asked twice, and once a fit and an overshoot are known, every later knob lies
    // between the highest fit and the lowest overshoot.
    for (std::size_t i = 0; i < r.knobs.size(); ++i) {
      std::optional<double> fit, over;
      for (std::size_t j = 0; j < i; ++j) {
        EXPECT_NE(r.knobs[j], r.knobs[i]) << i;
        if (r.sizes[j] <= kTarget)
          fit = std::max(fit.value_or(0), r.knobs[j]);
        else
          over = std::min(over.value_or(1e18), r.knobs[j]);
      }
      if (fit && over && *fit < *over) {
        EXPECT_GT(r.knobs[i], *fit) << i << "\n" << log.text();
        EXPECT_LT(r.knobs[i], *over) << i << "\n" << log.text();
      }
    }
    // The job's fraction only moves on, within the search's band.
    for (std::size_t i = 1; i < steps.size(); ++i)
      EXPECT_GE(steps[i].fraction, steps[i - 1].fraction) << i;
    for (const auto& s : steps)
      EXPECT_LE(s.fraction, 0.97);
  }
}

TEST_F(SizeSearchTest, ASizeThatDoesNotMoveOverTheTargetStepsFarNotByAFewPerCent) {
  // The first correction barely lowers the rate (1 % over), the size stays: the next step halves
  // the rate instead of asking for 3 % less.
  StandInMaker maker([&](double k, int) { return k > 500000 ? 1.01 * kTarget : 0.995 * kTarget; },
                     800000);
  const Run r = search(maker);
  ASSERT_TRUE(r.outcome) << r.outcome.error().message;
  ASSERT_GE(r.knobs.size(), 3u) << log.text();
  EXPECT_LE(r.knobs[2], 0.5 * r.knobs[1] + 1) << log.text();
  EXPECT_GE(r.outcome->bestSize, kTarget * 99 / 100);
}

TEST_F(SizeSearchTest, AtTheEncodersHighestRateTheLogSaysWhyTheResultIsSmaller) {
  StandInMaker maker([&](double, int) { return 0.6 * kTarget; }, 600000, 900000);
  const Run r = search(maker);
  ASSERT_TRUE(r.outcome) << r.outcome.error().message;
  EXPECT_TRUE(r.outcome->heldAtCeiling);
  EXPECT_EQ(r.knobs.back(), 900000);
  EXPECT_EQ(logLines("attempts end: the video rate is at the encoder's maximum of 900000 bit/s, "
                     "so the result is smaller than the target")
                .size(),
            1u)
      << log.text();
}

TEST(JobProgressTest, SpreadsWhatIsLeftOverTheWorkExpectedAndNeverGoesBack) {
  std::vector<double> seen;
  const ProgressFn fn = [&](const std::string&, double f) { seen.push_back(f); };
  JobProgress p(fn, 0.0, 1.0);
  p.expect(40); // one encode of 10 s and three more expected
  p.report("a", 10);
  EXPECT_DOUBLE_EQ(seen.back(), 0.25);
  p.expect(10); // only one more after all: the rest of the band goes to it
  p.report("b", 5);
  EXPECT_DOUBLE_EQ(seen.back(), 0.625);
  p.expect(100); // many more than thought: slower, never back
  p.report("c", 0);
  EXPECT_DOUBLE_EQ(seen.back(), 0.625);
  p.report("c", 50);
  EXPECT_DOUBLE_EQ(seen.back(), 0.8125);
  p.report("c", 20); // a running figure that falls is held
  EXPECT_DOUBLE_EQ(seen.back(), 0.8125);
}

} // namespace
} // namespace brevona
