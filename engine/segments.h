#pragma once
// The segmented job's planning: where the video is cut, how many encoders run at once, and the
// segment rates of every round. Pure code: values in, values out.

#include <cstdint>
#include <vector>

namespace brevona {

// One stretch of the output video, in output frames.
struct Segment {
  std::int64_t firstFrame = 0;
  std::int64_t frames = 0;
  double start = 0;   // firstFrame ÷ the output rate, seconds
  double seconds = 0; // frames ÷ the output rate
  bool last = false;
};

// Cuts `totalFrames` output frames at `rate` frames per second into segments whose boundaries
// fall on multiples of `keyframeInterval` frames, about kSegmentSeconds each (longer for long
// sources, so there are at most about kMaxSegments), but at least `wanted` segments where the
// key-frame interval allows. Where it does not (a short source), and `minFrames` is below one
// interval, the segments are shorter, at least `minFrames` each, each starting with a key frame
// of its own. The last segment takes the remainder, from half to one and a half lengths.
[[nodiscard]] std::vector<Segment> layoutSegments(std::int64_t totalFrames, double rate,
                                                  std::int64_t keyframeInterval, int wanted,
                                                  std::int64_t minFrames = 0);

// The segments for `parallel` encodes at once: the key-frame layout of at least
// max(parallel, tuning) segments (shorter ones, down to `tuningFrames`, where the key-frame
// interval gives fewer than `tuning`), unless evenly cut segments of at least `evenFrames` each,
// a multiple of `parallel` in number and at least `tuning`, keep the encodes busier: the time of
// a wave of encodes is one segment's, so the video takes ceil(count / parallel) / count of its
// length in waves. Among layouts as busy, the key-frame one, then one with at least two waves
// (the first then corrects the rate of the second), then the fewest segments.
[[nodiscard]] std::vector<Segment> balancedSegments(std::int64_t totalFrames, double rate,
                                                    std::int64_t keyframeInterval, int parallel,
                                                    int tuning, std::int64_t tuningFrames,
                                                    std::int64_t evenFrames);

// How many encoders run at once and how many threads each gets.
struct EncoderSlots {
  int parallel = 1;
  int threads = 1;
};

// Small pictures do not keep many encoder threads busy, so the cores go to more encodes at once:
// about one thread per 400,000 pixels (1 to 8), never more encodes than segments or cores.
// `pinnedThreads` > 0 fixes the threads of each encode instead (an encoder whose sizes repeat
// only at a fixed level of parallelism); `withinMemory` > 0 bounds the encodes at once.
[[nodiscard]] EncoderSlots encoderSlots(int cores, std::int64_t pixels, std::size_t segments,
                                        int pinnedThreads = 0, int withinMemory = 0);

// The memory one encode of `pixels` a picture is expected to take, in bytes: measured with
// SVT-AV1 at one thread (190 MB at 640×360, 400 MB at 1280×720, 750 MB at 1920×1080, preset 5),
// with a margin.
[[nodiscard]] std::int64_t memoryPerEncode(std::int64_t pixels);

// How many encodes of `pixels` fit in `availableBytes` of free memory (at least 1), leaving a
// share for the rest of the system; 0 when the free memory is unknown (`availableBytes` <= 0).
[[nodiscard]] int encodesWithinMemory(std::int64_t availableBytes, std::int64_t pixels);

// One measured encode of a segment.
struct SegmentPoint {
  std::int64_t rate = 0; // bit/s
  std::int64_t bytes = 0;
};

// What the job knows of one segment: the rate and size of its latest encode, of the one before at
// a different rate (rate 0 while there is none), and every rate it was encoded at with its size
// (an encoder that repeats its sizes gives the same size for the same rate).
struct SegmentState {
  double seconds = 0;
  std::int64_t rate = 0; // bit/s
  std::int64_t bytes = 0;
  std::int64_t prevRate = 0;
  std::int64_t prevBytes = 0;
  std::vector<SegmentPoint> measured; // by rising rate, one entry a rate

  // Records an encode at `rate` of `bytes` as the latest.
  void record(std::int64_t atRate, std::int64_t size);
};

// The segment's expected size at `rate`, from its own measured response. Between two rates it was
// encoded at, a power law through the nearest one below and above (its bracket: the response may be
// far steeper or flatter there than anywhere else). Beyond them, a power law from the nearest
// one with the exponent of the nearest two, or, without such a record, through its two latest
// encodes (the exponent held to kMinExponent … kMaxExponent either way: a segment whose size hardly
// answers would otherwise ask for rates far off), or, while it has only one, `oneExponent` (the
// video's own where known) or else kDefaultExponent.
[[nodiscard]] double predictBytes(const SegmentState& s, std::int64_t rate, double oneExponent = 0);

// The video's own response where its segments measured one: the median of the exponents of the
// segments encoded at rates at least 20 % apart (between their lowest and highest; over a shorter
// span the size's own steps would swamp it) and of the usual kDefaultExponent, which counts as one
// more segment, so that one segment alone does not decide; 0 where no segment measured one.
[[nodiscard]] double clipExponent(const std::vector<SegmentState>& segments);

// Segment rates may differ from their duration-weighted mean by this share at most.
inline constexpr double kRateSpread = 0.25;
// A first wave whose correction stays within this share is followed as the round goes: (1 + x) /
// (1 - x) = 1 + kRateSpread, so the rest may still move either way within the spread.
inline constexpr double kFirstRoundSpread = kRateSpread / (2 + kRateSpread);

// The next round's rates, so that the predicted video bytes reach `goalBytes`: as few segments as
// can carry the change (each by a factor within 1 ± kMaxStep per round), chosen where the rates
// are furthest from their mean in the direction of the change, every rate kept within kRateSpread
// of the mean and at least `minRate`. A segment whose rate is unchanged is not encoded again.
// Segments encoded once are expected to answer as `oneExponent` says (see predictBytes).
[[nodiscard]] std::vector<std::int64_t> planRound(const std::vector<SegmentState>& segments,
                                                  double goalBytes, std::int64_t minRate,
                                                  double oneExponent = 0);

// The rate for a segment of the first round that starts now: the bytes left of `goalBytes`
// after the finished segments and those still running (predicted at the finished ones' bytes
// per nominal byte), spread over the seconds not yet started; within kRateSpread of the round's
// rates so far, `lowestRate` to `highestRate`, so that the round's highest rate stays at most
// that much above its lowest even when it already lands in the window. `baseRate` while nothing
// has started (`lowestRate` 0), and, within that spread, while nothing has ended.
[[nodiscard]] std::int64_t firstRoundRate(std::int64_t baseRate, double goalBytes, double doneBytes,
                                          double doneNominal, double runningNominal,
                                          double unstartedSeconds, std::int64_t lowestRate,
                                          std::int64_t highestRate);

// The first round's rate once its first wave has measured the source: `probeBytes` from the
// wave's segments, whose nominal bytes (rate × seconds) were `probeNominal`, stand for all the
// video's `totalNominal`; the rate that takes the whole to `goalBytes` where bytes grow as
// rate^kProbeExponent, at most kMaxProbeFall lower or kMaxProbeRise times higher than
// `baseRate`. A source the plan misjudged (easy content that leaves most of the rate unused, a key
// frame that takes most of a short segment) is then encoded once at a rate near its own instead
// of twice.
inline constexpr double kMaxProbeFall = 0.6;
inline constexpr double kMaxProbeRise = 2.0;
// The response assumed: a plan far off is as a rule content the rate does not suit, and there the
// whole video answered 0.67 to 0.78 on the bench's short clips (a screen recording 1.24).
inline constexpr double kProbeExponent = 0.75;
[[nodiscard]] std::int64_t probedRate(std::int64_t baseRate, double goalBytes, double probeBytes,
                                      double probeNominal, double totalNominal);

} // namespace brevona
