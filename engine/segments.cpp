/*
 * Plans a segmented encode by arithmetic alone: it cuts the video, sizes the pool of encoders and
 * sets each segment's rate. The rate side rests on SegmentState, where record() stores each
 * finished encode and predictBytes() turns that history into an expected size at another rate.
 * planRound() searches over those predictions for the fewest segments to change, and
 * clipExponent() supplies a shared response for segments with only one measurement.
 * firstRoundRate() and probedRate() work from totals instead, before every segment has its own
 * size. Sizes are in bytes, rates in bit/s and lengths in seconds or output frames.
 */
#include "engine/segments.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace brevona {
namespace {

// This length holds up to 480 seconds of video (48 × 10); beyond that segments grow, so 960
// seconds gives about 20 seconds each.
constexpr double kSegmentSeconds = 10;
// Limits the counts balancedSegments tries, but layoutSegments uses it only to pick a length, so a
// larger `wanted` can still give more segments.
constexpr std::size_t kMaxSegments = 48;
// The largest rate change of one segment in one round, as the whole-file correction allows.
constexpr double kMaxStep = 0.6;
constexpr double kDefaultExponent = 0.9; // bytes ∝ rate^e, before a segment has two encodes
// A measured exponent outside these would ask for rates far off: a size that hardly answers
// reads as needing a huge change, one that answers wildly as needing none.
constexpr double kMinExponent = 0.5;
constexpr double kMaxExponent = 1.5;

// The factor 0.125 turns bits into bytes: 2,000,000 bit/s over 10 seconds is 2,500,000 bytes.
double nominalBytes(std::int64_t rate, double seconds) {
  return static_cast<double>(rate) * 0.125 * seconds;
}

// `rates` must have an entry for each segment. Weighting by duration makes the mean times the
// total seconds equal the nominal bits of the whole video. With no duration it returns 0, which
// planRound takes as nothing to plan.
double meanRate(const std::vector<SegmentState>& s, const std::vector<double>& rates) {
  double secs = 0, weighted = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    secs += s[i].seconds;
    weighted += rates[i] * s[i].seconds;
  }
  return secs > 0 ? weighted / secs : 0;
}

} // namespace

std::vector<Segment> layoutSegments(std::int64_t totalFrames, double rate,
                                    std::int64_t keyframeInterval, int wanted,
                                    std::int64_t minFrames) {
  std::vector<Segment> out;
  // Written as a negation so that a NaN rate is refused too, before it is used as a divisor.
  if (totalFrames <= 0 || !(rate > 0)) return out;
  const auto gop = std::max<std::int64_t>(1, keyframeInterval);
  const std::int64_t total = totalFrames;
  const double duration = static_cast<double>(total) / rate;
  const double seconds = std::max(kSegmentSeconds, duration / static_cast<double>(kMaxSegments));
  // Lengths are whole key-frame intervals: at 30 frames per second and an interval of 240, 10
  // seconds is 1.25 intervals, which rounds to one, or 8 seconds.
  auto gops = std::max<std::int64_t>(1, std::llround(seconds * rate / static_cast<double>(gop)));
  const auto countFor = [&](std::int64_t g) {
    return std::max<std::int64_t>(
        1, std::llround(static_cast<double>(total) / static_cast<double>(g * gop)));
  };
  while (gops > 1 && countFor(gops) < wanted)
    --gops;
  // The count is rounded, not rounded up, so a short tail joins the last segment: 800 frames in
  // lengths of 240 give 3 segments, the last with 320 frames.
  std::int64_t count = countFor(gops);
  std::int64_t length = gops * gop;
  // Reached when even one interval per segment is too long. With 300 frames, an interval of 240,
  // `wanted` 4 and `minFrames` 50, the first count is 1; the length becomes 75 and the count 4. If
  // `minFrames` is the larger, the count can stay below `wanted`.
  if (count < wanted && minFrames > 0 && minFrames < length) {
    length = std::max(minFrames, (total + wanted - 1) / std::max(1, wanted));
    count = std::max<std::int64_t>(
        1, std::llround(static_cast<double>(total) / static_cast<double>(length)));
  }
  for (std::int64_t k = 0; k < count; ++k) {
    Segment s;
    s.firstFrame = k * length;
    s.last = k == count - 1;
    s.frames = s.last ? total - s.firstFrame : length;
    s.start = static_cast<double>(s.firstFrame) / rate;
    s.seconds = static_cast<double>(s.frames) / rate;
    out.push_back(s);
  }
  return out;
}

std::vector<Segment> balancedSegments(std::int64_t totalFrames, double rate,
                                      std::int64_t keyframeInterval, int parallel, int tuning,
                                      std::int64_t tuningFrames, std::int64_t evenFrames) {
  auto best = layoutSegments(totalFrames, rate, keyframeInterval, std::max(parallel, tuning));
  if (best.size() < static_cast<std::size_t>(tuning))
    best = layoutSegments(totalFrames, rate, keyframeInterval, tuning, tuningFrames);
  const auto p = static_cast<std::size_t>(std::max(1, parallel));
  if (p <= 1 || best.empty()) return best;
  // The share of the video's length spent in waves, lower being better: with 4 at once, 5 segments
  // need two waves and score 0.4, while 8 score 0.25.
  const auto waves = [&](std::size_t count) {
    const std::size_t full = (count + p - 1) / p; // waves of up to p encodes
    return static_cast<double>(full) / static_cast<double>(count);
  };
  for (std::size_t count = p; count <= kMaxSegments; count += p) {
    if (count < static_cast<std::size_t>(tuning)) continue;
    // Segments only get shorter as the count rises, so the first count that is too fine ends the
    // search. An `evenFrames` of 0 turns even cutting off.
    if (evenFrames <= 0 || totalFrames / static_cast<std::int64_t>(count) < evenFrames) break;
    const double now = waves(best.size()), then = waves(count);
    // The 1 % margins keep a tiny difference between two quotients from replacing a layout that is
    // just as busy.
    const bool busier = then < now * 0.99;
    const bool asBusy = then <= now * 1.01;
    // The second case trades one wave for two at equal cost: with 4 at once, 4 and 8 segments both
    // score 0.25, and 8 wins. After that 12 scores the same but no longer qualifies, so the
    // smaller count stays.
    if (busier || (asBusy && best.size() < 2 * p && count >= 2 * p)) {
      // On key-frame boundaries where they fall right, else evenly cut.
      auto cut = layoutSegments(totalFrames, rate, keyframeInterval, static_cast<int>(count));
      // Rounding to whole intervals can miss the count. An interval of 1 frees the cuts from
      // key-frame multiples, and a layout that still misses is dropped, leaving `best` as it was.
      if (cut.size() != count)
        cut = layoutSegments(totalFrames, rate, 1, static_cast<int>(count), evenFrames);
      if (cut.size() == count) best = std::move(cut);
    }
  }
  return best;
}

EncoderSlots encoderSlots(int cores, std::int64_t pixels, std::size_t segments, int pinnedThreads,
                          int withinMemory) {
  cores = std::max(1, cores);
  if (pinnedThreads > 0 || withinMemory > 0) {
    const int threads = pinnedThreads > 0 ? std::min(pinnedThreads, cores) : 1;
    // The inner call leaves both limits at 0, so it takes the path below and recurses only once.
    // The memory limit then lowers the number of encodes without changing their threads.
    EncoderSlots s = pinnedThreads > 0 ? EncoderSlots{std::max(1, cores / threads), threads}
                                       : encoderSlots(cores, pixels, segments);
    s.parallel = std::min<int>(s.parallel, static_cast<int>(std::max<std::size_t>(1, segments)));
    if (withinMemory > 0) s.parallel = std::min(s.parallel, withinMemory);
    return s;
  }
  const auto perThread = std::int64_t{400000};
  // Rounds up, so 1920×1080 (2,073,600 pixels) asks for 6 threads. On 16 cores with at least two
  // segments that allows 2 encodes, and the last step raises each to 8 threads.
  int threads =
      static_cast<int>(std::clamp<std::int64_t>((pixels + perThread - 1) / perThread, 1, 8));
  threads = std::min(threads, cores);
  int parallel = std::max(1, cores / threads);
  parallel = std::min<int>(parallel, static_cast<int>(std::max<std::size_t>(1, segments)));
  // Spare cores from the rounding go to the encodes already running.
  threads = std::max(threads, cores / parallel);
  return {parallel, threads};
}

std::int64_t memoryPerEncode(std::int64_t pixels) {
  constexpr std::int64_t kBase = 160'000'000;
  constexpr std::int64_t kPerPixel = 400;
  return kBase + kPerPixel * std::max<std::int64_t>(0, pixels);
}

int encodesWithinMemory(std::int64_t availableBytes, std::int64_t pixels) {
  if (availableBytes <= 0) return 0;
  // A fifth stays for the decoders, the rest of the job and the rest of the system.
  const double usable = 0.8 * static_cast<double>(availableBytes);
  // With 8,000,000,000 bytes free at 1920×1080, 6.4 billion usable over 989,440,000 each gives 6.
  // Clamping before the cast keeps the value within the range of int.
  const double n = std::floor(usable / static_cast<double>(memoryPerEncode(pixels)));
  return static_cast<int>(std::clamp(n, 1.0, 1024.0));
}

void SegmentState::record(std::int64_t atRate, std::int64_t size) {
  // A repeat at the same rate replaces the latest size and leaves the previous pair alone, so the
  // two pairs keep different rates and can give a slope.
  if (rate > 0 && rate != atRate) {
    prevRate = rate;
    prevBytes = bytes;
  }
  rate = atRate;
  bytes = size;
  // Inserting at the lower bound keeps `measured` sorted without duplicate rates, which the binary
  // search in predictBytes and the front and back reads in clipExponent depend on.
  const auto at =
      std::lower_bound(measured.begin(), measured.end(), atRate,
                       [](const SegmentPoint& p, std::int64_t r) { return p.rate < r; });
  if (at != measured.end() && at->rate == atRate)
    at->bytes = size;
  else
    measured.insert(at, SegmentPoint{atRate, size});
}

double predictBytes(const SegmentState& s, std::int64_t rate, double oneExponent) {
  if (s.rate <= 0 || s.bytes <= 0) return nominalBytes(rate, s.seconds);
  // Inside the segment's own bracket: between the measured rates nearest below and above.
  const auto above =
      std::lower_bound(s.measured.begin(), s.measured.end(), rate,
                       [](const SegmentPoint& p, std::int64_t r) { return p.rate < r; });
  if (above != s.measured.end() && above->rate == rate && above->bytes > 0)
    return static_cast<double>(above->bytes);
  if (s.measured.size() >= 2) {
    const bool inside = above != s.measured.begin() && above != s.measured.end();
    // Inside: the two around the rate. Outside: the two nearest, from the nearer one.
    const auto hiAt = inside ? above : above == s.measured.end() ? above - 1 : above + 1;
    const SegmentPoint& lo = *(hiAt - 1);
    const SegmentPoint& hi = *hiAt;
    // A pair whose size fell as the rate rose gives no usable slope and falls through to the
    // latest two encodes.
    if (lo.bytes > 0 && hi.bytes >= lo.bytes && hi.rate > lo.rate) {
      const double span = std::log(static_cast<double>(hi.rate) / static_cast<double>(lo.rate));
      const double e =
          std::log(static_cast<double>(hi.bytes) / static_cast<double>(lo.bytes)) / span;
      // No clamp on the exponent is needed here, as the result lies between the two measured
      // sizes. With 1,000,000 bytes at 1 Mbit/s and 2,000,000 at 4, a rate of 2 gives t = 0.5 and
      // about 1,414,000 bytes.
      if (inside) {
        const double t = std::log(static_cast<double>(rate) / static_cast<double>(lo.rate)) / span;
        return static_cast<double>(lo.bytes) *
               std::pow(static_cast<double>(hi.bytes) / static_cast<double>(lo.bytes), t);
      }
      const SegmentPoint& from = above == s.measured.end() ? hi : lo;
      return static_cast<double>(from.bytes) *
             std::pow(static_cast<double>(rate) / static_cast<double>(from.rate),
                      std::clamp(e, kMinExponent, kMaxExponent));
    }
  }
  double e = oneExponent > 0 ? oneExponent : kDefaultExponent;
  if (s.prevRate > 0 && s.prevBytes > 0) {
    const double dr = std::log(static_cast<double>(s.rate) / static_cast<double>(s.prevRate));
    // Rates about 1 % apart or less would make the divisor so small that minor size differences
    // read as a steep slope.
    if (std::fabs(dr) > 0.01) {
      const double de =
          std::log(static_cast<double>(s.bytes) / static_cast<double>(s.prevBytes)) / dr;
      e = std::clamp(de, kMinExponent, kMaxExponent);
    }
  }
  return static_cast<double>(s.bytes) *
         std::pow(static_cast<double>(rate) / static_cast<double>(s.rate), e);
}

double clipExponent(const std::vector<SegmentState>& segments) {
  std::vector<double> found;
  for (const SegmentState& s : segments) {
    if (s.measured.size() < 2) continue;
    const SegmentPoint& lo = s.measured.front();
    const SegmentPoint& hi = s.measured.back();
    const double span = std::log(static_cast<double>(hi.rate) / static_cast<double>(lo.rate));
    if (span < std::log(1.2) || lo.bytes <= 0 || hi.bytes <= 0) continue;
    found.push_back(
        std::clamp(std::log(static_cast<double>(hi.bytes) / static_cast<double>(lo.bytes)) / span,
                   kMinExponent, kMaxExponent));
  }
  // predictBytes reads 0 as no known response and falls back to kDefaultExponent.
  if (found.empty()) return 0;
  // The usual response counts as one more segment: two segments that disagree do not decide.
  found.push_back(kDefaultExponent);
  std::sort(found.begin(), found.end());
  const std::size_t m = found.size() / 2;
  // Measured exponents of 0.5 and 1.4 give the middle value 0.9; a single 0.6 is averaged with 0.9
  // to 0.75.
  return found.size() % 2 == 1 ? found[m] : 0.5 * (found[m - 1] + found[m]);
}

std::vector<std::int64_t> planRound(const std::vector<SegmentState>& segments, double goalBytes,
                                    std::int64_t minRate, double oneExponent) {
  const std::size_t n = segments.size();
  std::vector<std::int64_t> out(n);
  std::vector<double> rates(n);
  double now = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Starting from the present rates means that an early return, or a segment not chosen below,
    // leaves its rate unchanged.
    out[i] = segments[i].rate;
    rates[i] = static_cast<double>(segments[i].rate);
    now += static_cast<double>(segments[i].bytes);
  }
  if (n == 0) return out;
  const double need = goalBytes - now;
  const bool up = need > 0;
  const double mean = meanRate(segments, rates);
  if (!(mean > 0)) return out;

  // Candidates in order: rates furthest from the mean against the direction of the change first
  // (a lowering takes the highest rates), larger segments first among equals.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double ra = rates[a] / mean, rb = rates[b] / mean;
    if (std::fabs(ra - rb) > 0.005) return up ? ra < rb : ra > rb;
    return segments[a].bytes > segments[b].bytes;
  });

  // The rates when the first k candidates are scaled by f: within the step, and within the
  // spread around the mean that the new rates make (all of them may move together).
  const auto scaledRates = [&](std::size_t k, double f) {
    std::vector<double> r = rates;
    f = std::clamp(f, 1 - kMaxStep, 1 + kMaxStep);
    for (std::size_t j = 0; j < k; ++j)
      r[order[j]] *= f;
    // Clamping moves the mean, and with it the limits, so the clamp is repeated for them to
    // settle. Taking `hi` as at least `lo` keeps std::clamp valid when `minRate` lies above the
    // spread.
    for (int pass = 0; pass < 3; ++pass) {
      const double m = meanRate(segments, r);
      const double lo = std::max(static_cast<double>(minRate), (1 - kRateSpread) * m);
      const double hi = std::max(lo, (1 + kRateSpread) * m);
      for (std::size_t j = 0; j < k; ++j)
        r[order[j]] = std::clamp(r[order[j]], lo, hi);
    }
    // Whole bit/s here means that the rates predicted in `change` are the very ones returned.
    for (std::size_t j = 0; j < k; ++j)
      r[order[j]] = std::max(static_cast<double>(minRate), std::floor(r[order[j]]));
    return r;
  };
  // The predicted change in bytes when the first k candidates are scaled by f.
  const auto change = [&](std::size_t k, double f) {
    const std::vector<double> r = scaledRates(k, f);
    double d = 0;
    for (std::size_t j = 0; j < k; ++j) {
      const std::size_t i = order[j];
      d += predictBytes(segments[i], static_cast<std::int64_t>(r[i]), oneExponent) -
           static_cast<double>(segments[i].bytes);
    }
    return d;
  };

  // Whether the segments left alone stay within the spread of the new mean as well.
  const auto othersFit = [&](std::size_t k, double f) {
    const std::vector<double> r = scaledRates(k, f);
    const double m = meanRate(segments, r);
    for (std::size_t j = k; j < n; ++j) {
      const double x = r[order[j]];
      if (x < (1 - kRateSpread) * m * 0.995 || x > (1 + kRateSpread) * m * 1.005) return false;
    }
    return true;
  };

  // Tries ever larger groups at the largest allowed step and stops at the first that can carry the
  // change while the rest stay in the spread. The full set is accepted even when it falls short,
  // so a round gets as close as it can.
  for (std::size_t k = 1; k <= n; ++k) {
    const double extreme = up ? 1 + kMaxStep : 1 - kMaxStep;
    const double most = change(k, extreme);
    const bool enough = up ? most >= need : most <= need;
    if ((!enough || !othersFit(k, extreme)) && k < n) continue;
    // The factor that gives the change needed, by bisection (the change grows with f).
    double a = up ? 1.0 : 1 - kMaxStep, b = up ? 1 + kMaxStep : 1.0;
    // Fifty halvings shrink an interval 0.6 wide to below 1e-15.
    for (int it = 0; it < 50; ++it) {
      const double m = 0.5 * (a + b);
      (change(k, m) < need ? a : b) = m;
    }
    const double f = enough ? 0.5 * (a + b) : (up ? 1 + kMaxStep : 1 - kMaxStep);
    const std::vector<double> r = scaledRates(k, f);
    for (std::size_t j = 0; j < k; ++j)
      out[order[j]] = static_cast<std::int64_t>(r[order[j]]);
    break;
  }
  return out;
}

std::int64_t firstRoundRate(std::int64_t baseRate, double goalBytes, double doneBytes,
                            double doneNominal, double runningNominal, double unstartedSeconds,
                            std::int64_t lowestRate, std::int64_t highestRate) {
  if (baseRate <= 0 || lowestRate <= 0 || highestRate < lowestRate) return baseRate;
  // Any rate from highest / 1.25 to lowest × 1.25 keeps the round's extremes within that ratio:
  // 2,000,000 and 2,200,000 so far allow 1,760,000 to 2,500,000. If they are already further
  // apart, `hi` is raised to `lo` to keep the clamp valid.
  const double lo = static_cast<double>(highestRate) / (1 + kRateSpread);
  const double hi = std::max(lo, static_cast<double>(lowestRate) * (1 + kRateSpread));
  double rate = static_cast<double>(baseRate);
  if (doneNominal > 0 && unstartedSeconds > 0) {
    // Say the goal is 10,000,000 bytes, with 2,000,000 done from 2,500,000 nominal: the ratio is
    // 0.8. Another 2,500,000 nominal still running counts as 2,000,000, leaving 6,000,000; over 60
    // seconds that asks for 1,000,000 bit/s.
    const double ratio = doneBytes / doneNominal; // bytes per nominal byte so far
    const double left = goalBytes - doneBytes - runningNominal * ratio;
    rate = left * 8 / (ratio * unstartedSeconds);
  }
  return static_cast<std::int64_t>(std::clamp(rate, lo, hi));
}

std::int64_t probedRate(std::int64_t baseRate, double goalBytes, double probeBytes,
                        double probeNominal, double totalNominal) {
  // The negated tests also catch NaN, so a probe without usable figures leaves the planned rate as
  // it is.
  if (baseRate <= 0 || !(probeBytes > 0) || !(probeNominal > 0) || !(totalNominal > 0) ||
      !(goalBytes > 0))
    return baseRate;
  // A probe of 1,000,000 bytes from 2,000,000 nominal predicts 5,000,000 for a total of
  // 10,000,000. For a goal of 4,000,000 the factor is 0.8^(1/0.75), about 0.74: lower than 0.8,
  // because size falls more slowly than rate.
  const double predicted = probeBytes / probeNominal * totalNominal;
  const double factor = std::pow(goalBytes / predicted, 1 / kProbeExponent);
  return std::llround(static_cast<double>(baseRate) *
                      std::clamp(factor, 1 - kMaxProbeFall, kMaxProbeRise));
}

} // namespace brevona
