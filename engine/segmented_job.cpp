#include "engine/segmented_job.h"

#include "common/cores.h"
#include "common/format.h"
#include "common/fs.h"
#include "engine/cmdline.h"
#include "engine/parallel_runs.h"
#include "engine/plan.h"
#include "engine/result_check.h"
#include "engine/runner.h"
#include "engine/segments.h"
#include "engine/size_search.h"
#include "i18n/catalog.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <numeric>
#include <thread>
#include <vector>

namespace brevona {
namespace {

// The frame list and the audio decode the whole source once: their work counted in seconds of
// encoding, which decoding is much faster than.
constexpr double kPrepareWork = 0.1;
// A correction is expected to re-encode about this share of the video.
constexpr double kCorrectionShare = 0.3;
// The sound's rate may rise by this factor at most to fill the last percent: the audio is the
// smaller share, and a cheap one to encode again.
constexpr double kMaxAudioRaise = 1.25;
// The video's own goal moves below the window by at most this share of the target for the sound
// to fill: the picture gives up little, and the video still lands in the window as often as not.
constexpr double kMaxAimBelow = 0.02;
// Enough segments to tune the total finely even where the cores are few; a short source gets
// shorter segments (each with a key frame of its own) down to kMinSegmentSeconds.
constexpr int kTuningSegments = 6;
// Segments cut off the key-frame cadence to keep the encodes busy are at least this long: at equal
// size, 2 s segments cost at most 0.0003 SSIM on six of the bench's seven clips, 1 s ones 0.0014.
constexpr double kMinEvenSeconds = 2;
// Below this length a first round whose segments all fit in one wave still starts with half.
constexpr double kShortSourceSeconds = 30;

struct FrameList {
  std::int64_t frames = 0;
  std::string rate; // "num/den" frames per second
  double fps = 0;
};

// The frame list's length and its time base ("#tb 0: 1/25"), which is one frame.
Expected<FrameList> readFrameList(const std::string& path) {
  std::ifstream in(streamPath(path));
  if (!in) return fail("open " + path + ": " + errnoText(errno));
  FrameList out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] != '#') {
      ++out.frames;
      continue;
    }
    long long num = 0, den = 0;
    if (std::sscanf(line.c_str(), "#tb 0: %lld/%lld", &num, &den) == 2 && num > 0 && den > 0) {
      out.rate = std::to_string(den) + "/" + std::to_string(num);
      out.fps = static_cast<double>(den) / static_cast<double>(num);
    }
  }
  // A source whose every frame failed to decode leaves an empty list.
  if (out.frames <= 0 || out.fps <= 0) return fail(T("e_undecodable", "no frame could be read"));
  return out;
}

std::string segmentName(std::size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "seg%03zu.mp4", i);
  return name;
}

// An order that spreads the first encodes over the whole video, so the bytes per second measured
// early stand for the rest.
std::vector<std::size_t> spreadOrder(std::size_t n) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) {
    const double fa = std::fmod(static_cast<double>(a) * 0.6180339887, 1.0);
    const double fb = std::fmod(static_cast<double>(b) * 0.6180339887, 1.0);
    return fa < fb;
  });
  return order;
}

// The sound's rate, above the plan's and at most kMaxAudioRaise times it, that takes a file of
// `videoBytes` besides the plan's sound of `audioBytes` into the window, found by encoding the
// sound alone (cheap beside the video) at most kSoundTries times: Opus spends a little more or
// less than its rate, most of all at low rates. The largest sound that fits at all is left at
// `audioPath`, with its rate (0: none fits).
constexpr int kSoundTries = 4;
struct LouderSound {
  std::int64_t rate = 0;
  bool inWindow = false;
};
Expected<LouderSound> louderSound(const Tools& tools, const Context& ctx, const MediaInfo& info,
                                  const Plan& plan, const std::string& source, double videoBytes,
                                  std::int64_t audioBytes, std::int64_t target,
                                  const std::string& audioPath, LogSink& log) {
  LouderSound out;
  const double t = static_cast<double>(target);
  const double base = static_cast<double>(plan.AudioBitrate);
  if (!(base > 0) || audioBytes <= 0 || !(info.Duration > 0)) return out;
  const std::string tryPath = audioPath + ".try.mp4";
  const double want = kGoalShare * t - videoBytes; // the sound's bytes wanted
  double loRate = base, loBytes = static_cast<double>(audioBytes);
  double rate = base * want / loBytes;
  double lastRate = 0, fitBytes = 0;
  for (int k = 0; k < kSoundTries; ++k) {
    rate = std::floor(std::clamp(rate, base + 1, kMaxAudioRaise * base));
    if (rate == lastRate) break;
    lastRate = rate;
    if (ctx.done()) return std::unexpected(errCancelled());
    Plan louder = plan;
    louder.AudioBitrate = static_cast<std::int64_t>(rate);
    if (const Status ran = run(tools, ctx, info.Duration, audioArgs(info, louder, source, tryPath),
                               log, [](double) {});
        !ran)
      return std::unexpected(ran.error());
    const auto size = fileSize(tryPath);
    if (!size) return fail("stat " + tryPath + ": " + errnoText(errno));
    const double bytes = static_cast<double>(*size);
    log.write("sound: audio " + std::to_string(louder.AudioBitrate) + " bit/s, " +
              std::to_string(*size) + " bytes\n");
    if (videoBytes + bytes <= t && bytes > fitBytes) {
      if (renameFile(tryPath, audioPath) != 0)
        return fail("rename " + tryPath + ": " + errnoText(errno));
      fitBytes = bytes;
      out.rate = louder.AudioBitrate;
      if (videoBytes + bytes >= kFloorShare * t) {
        out.inWindow = true;
        break;
      }
    }
    // A secant through the sound's latest two encodes.
    const double slope = (bytes - loBytes) / (rate - loRate);
    if (!(slope > 0)) break;
    const double next = rate + (want - bytes) / slope;
    loRate = rate;
    loBytes = bytes;
    rate = next;
  }
  (void)removeFile(tryPath);
  return out;
}

// The candidates of the segmented job: the knob is the joined size asked of the segments' own
// model, which starts from every segment's latest encode.
class SegmentedMaker final : public CandidateMaker {
public:
  SegmentedMaker(const Tools& tools, const MediaInfo& info, const Plan& plan,
                 const std::string& source, const std::string& jobDir, LogSink& log)
      : tools_(tools), info_(info), plan_(plan), source_(source), jobDir_(jobDir), log_(log) {}

  Status prepare(const Context& ctx, JobProgress& progress, std::int64_t target);

  [[nodiscard]] std::string noun() const override { return "round"; }
  [[nodiscard]] double firstKnob() const override { return first_; }
  [[nodiscard]] double lowestKnob() const override { return 1; }
  [[nodiscard]] double highestKnob() const override { return std::numeric_limits<double>::max(); }
  [[nodiscard]] bool stateless() const override { return false; }
  [[nodiscard]] double resolution(double /*knob*/) const override { return 1; }
  [[nodiscard]] double knobFor(double bytes,
                               const std::vector<SearchPoint>& /*points*/) const override {
    return bytes;
  }
  [[nodiscard]] double work(bool first) const override {
    return first ? totalSeconds_ : kCorrectionShare * totalSeconds_;
  }
  [[nodiscard]] Expected<Made> make(const Context& ctx, double knob, const std::string& path,
                                    const std::function<void(double)>& fraction) override;
  [[nodiscard]] std::string describe(std::int64_t size) const override {
    const bool sound = madeAudioBitrate_ > 0;
    return std::to_string(sound ? 0 : encoded_) + " of " + std::to_string(segments_.size()) +
           " segments encoded, predicted " + fmtFixed(predicted_, 0) + " bytes, measured " +
           std::to_string(size) + " bytes" +
           (sound ? ", audio at " + std::to_string(madeAudioBitrate_) + " bit/s" : "");
  }
  void kept(double /*knob*/, std::int64_t /*size*/) override {
    keptAudioBitrate_ = madeAudioBitrate_;
  }
  [[nodiscard]] bool heldAtCeiling() const { return heldAtCeiling_; }
  // The audio rate of the kept file where a candidate raised it (else 0).
  [[nodiscard]] std::int64_t keptAudioBitrate() const { return keptAudioBitrate_; }
  // The plan's sound, in bytes.
  [[nodiscard]] std::int64_t audioBytes() const { return audioBytes_; }

private:
  // What raising the sound's rate as far as it may adds, `share` of it, but never more than the
  // video may aim below the window: where the sound is most of the file, a louder sound would
  // otherwise stand in for a picture worse than the plan's.
  [[nodiscard]] double soundReach(double share) const {
    return std::min(kMaxAimBelow * static_cast<double>(target_),
                    share * (kMaxAudioRaise - 1) * static_cast<double>(audioBytes_));
  }
  // Whether the latest video is below the window by less than the sound can add.
  [[nodiscard]] bool soundMayFill() const;
  // The latest video with a louder sound that takes it into the window: a candidate made without
  // an encode of the video. False where no rate of the sound fits (nothing was made).
  Expected<bool> makeLouder(const Context& ctx, const std::string& path);
  // Encodes the segments `which`, as many at once as the slots take. In the first round each
  // segment's rate is set as it starts, from `base` and what the finished ones measured, within
  // the spread of the rates the round started before it.
  Status encodeSegments(const Context& ctx, const std::vector<std::size_t>& which, bool first,
                        std::int64_t base, double goal, std::vector<bool>& finished,
                        const std::function<void(double)>& tick);

  const Tools& tools_;
  const MediaInfo& info_;
  const Plan& plan_;
  const std::string& source_;
  const std::string& jobDir_;
  LogSink& log_;

  FrameList frames_;
  std::string audioPath_, listPath_;
  std::vector<Segment> segments_;
  std::vector<SegmentState> states_;
  std::vector<std::int64_t> rates_;
  EncoderSlots slots_;
  double totalSeconds_ = 0;
  double overhead_ = 0; // what the join adds to the segments: audio and tables
  double first_ = 0;
  int round_ = 0;
  std::size_t encoded_ = 0;
  double predicted_ = 0;
  bool heldAtCeiling_ = false;
  std::int64_t target_ = 0;
  std::int64_t audioBytes_ = 0;
  // The video aims this far below the search's goal (above it where negative): at the middle of
  // the window, which is wider below by what the sound can fill.
  double aimBelow_ = 0;
  std::int64_t lastSize_ = -1;        // the latest candidate's size
  bool lastWasVideo_ = false;         // the latest candidate encoded video
  std::int64_t madeAudioBitrate_ = 0; // the latest candidate's raised audio rate (else 0)
  std::int64_t keptAudioBitrate_ = 0;
};

Status SegmentedMaker::prepare(const Context& ctx, JobProgress& progress, std::int64_t target) {
  const std::string analyse = T("e_analyse");
  // The frames a full encode would have, and the audio, once: both before the segments.
  const std::string framesPath = joinPath(jobDir_, "frames.txt");
  audioPath_ = info_.HasAudio ? joinPath(jobDir_, "audio.mp4") : "";
  const std::size_t prepCount = info_.HasAudio ? 2 : 1;
  const double prepWork = kPrepareWork * info_.Duration;
  const double searchWork =
      info_.Duration * (1 + (expectedCandidates({}, target) - 1) * kCorrectionShare);
  progress.expect(prepWork + searchWork);
  const Status prepared = runParallel(
      tools_, ctx, prepCount, 2, log_,
      [&](std::size_t i) {
        return i == 0 ? PlannedRun{frameListArgs(info_, plan_, source_, framesPath), info_.Duration}
                      : PlannedRun{audioArgs(info_, plan_, source_, audioPath_), info_.Duration};
      },
      [](std::size_t) { return Status{}; },
      [&](double seconds) {
        progress.report(analyse,
                        prepWork * seconds / (info_.Duration * static_cast<double>(prepCount)));
      });
  if (!prepared) return std::unexpected(prepared.error());
  const auto frames = readFrameList(framesPath);
  if (!frames) return std::unexpected(frames.error());
  frames_ = *frames;
  if (info_.HasAudio) {
    const auto size = fileSize(audioPath_);
    if (!size) return fail("stat " + audioPath_ + ": " + errnoText(errno));
    audioBytes_ = *size;
  }

  const int cores = availableCores();
  const std::int64_t pixels = plan_.OutW * plan_.OutH;
  const int pinned = plan_.AV1 ? kAV1Parallelism : 0;
  const int memory = encodesWithinMemory(availableMemory(tools_), pixels);
  const auto wide = encoderSlots(cores, pixels, 1000, pinned, memory);
  const std::int64_t gop = keyframeInterval(info_, plan_);
  const auto minFrames = std::max<std::int64_t>(1, std::llround(kMinSegmentSeconds * frames_.fps));
  // Segments on key-frame boundaries, as many as the cores take; shorter ones where those are too
  // few to tune the total, or where even cuts keep the encodes busier.
  const auto evenFrames = std::max<std::int64_t>(1, std::llround(kMinEvenSeconds * frames_.fps));
  segments_ = balancedSegments(frames_.frames, frames_.fps, gop, wide.parallel, kTuningSegments,
                               minFrames, evenFrames);
  slots_ = encoderSlots(cores, pixels, segments_.size(), pinned, memory);
  const std::size_t n = segments_.size();
  for (const Segment& s : segments_)
    totalSeconds_ += s.seconds;
  log_.write("segments: " + std::to_string(n) + " of " + std::to_string(segments_[0].frames) +
             " frames, " + std::to_string(frames_.frames) + " frames in all, " +
             std::to_string(slots_.parallel) + " at once with " + std::to_string(slots_.threads) +
             " threads each" + (memory > 0 ? " (memory for " + std::to_string(memory) + ")" : "") +
             "\n");

  // The join list names the segments relative to itself.
  listPath_ = joinPath(jobDir_, "segments.txt");
  {
    std::ofstream list(streamPath(listPath_));
    for (std::size_t i = 0; i < n; ++i)
      list << "file '" << segmentName(i) << "'\n";
    if (!list) return fail("write " + listPath_ + ": " + errnoText(errno));
  }
  states_.assign(n, {});
  for (std::size_t i = 0; i < n; ++i)
    states_[i].seconds = segments_[i].seconds;
  rates_.assign(n, plan_.VideoBitrate);
  // Until the first join has measured it, the container's share is estimated from its tables.
  overhead_ = static_cast<double>(audioBytes_) + 2000 + 12.0 * static_cast<double>(frames_.frames) +
              (info_.HasAudio ? 8.0 * 50 * info_.Duration : 0);
  first_ = kGoalShare * static_cast<double>(target);
  target_ = target;
  // The sound's reach, with a margin for Opus's own spread around its rate.
  const double t = static_cast<double>(target);
  const double reach = plan_.AudioBitrate > 0 ? soundReach(0.8) : 0;
  // The segments' sizes repeat, so a miss on either side of the window costs one more round
  // alike: the video aims at the middle of the window, widened below by the sound's reach.
  aimBelow_ = kGoalShare * t - 0.5 * (kFloorShare * t - reach + t);
  return {};
}

Status SegmentedMaker::encodeSegments(const Context& ctx, const std::vector<std::size_t>& which,
                                      bool first, std::int64_t base, double goal,
                                      std::vector<bool>& finished,
                                      const std::function<void(double)>& tick) {
  const std::size_t n = segments_.size();
  // Where each segment of this call runs in its order: run k may use runs 0 to k - parallel
  // only, which have ended whatever the timing, so the rates repeat from job to job.
  std::vector<std::size_t> order(n, n);
  for (std::size_t k = 0; k < which.size(); ++k)
    order[which[k]] = k;
  const auto parallel = static_cast<std::size_t>(std::max(1, slots_.parallel));
  const auto start = [&](std::size_t k) {
    const std::size_t i = which[k];
    if (first) {
      double doneBytes = 0, doneNominal = 0, runningNominal = 0, unstarted = 0;
      std::int64_t lowest = 0, highest = 0;
      for (std::size_t j = 0; j < n; ++j) {
        const double nominal = static_cast<double>(rates_[j]) * 0.125 * segments_[j].seconds;
        const bool here = order[j] < n;
        const bool ended = here ? order[j] + parallel <= k : finished[j];
        const bool running = here && !ended && order[j] < k;
        if (ended || running) {
          lowest = lowest == 0 ? rates_[j] : std::min(lowest, rates_[j]);
          highest = std::max(highest, rates_[j]);
        }
        if (ended) {
          doneBytes += static_cast<double>(states_[j].bytes);
          doneNominal += nominal;
        } else if (running) {
          runningNominal += nominal;
        } else {
          unstarted += segments_[j].seconds;
        }
      }
      rates_[i] = firstRoundRate(base, goal, doneBytes, doneNominal, runningNominal, unstarted,
                                 lowest, highest);
    }
    const Segment& s = segments_[i];
    const SegmentCut cut{s.firstFrame, s.frames, s.start, s.last};
    return PlannedRun{segmentArgs(info_, plan_, source_, cut, frames_.rate, slots_.threads,
                                  rates_[i], joinPath(jobDir_, segmentName(i))),
                      s.seconds};
  };
  const auto done = [&](std::size_t k) -> Status {
    const std::size_t i = which[k];
    const std::string segPath = joinPath(jobDir_, segmentName(i));
    const auto size = fileSize(segPath);
    if (!size) return fail("stat " + segPath + ": " + errnoText(errno));
    states_[i].record(rates_[i], *size);
    finished[i] = true;
    return {};
  };
  return runParallel(tools_, ctx, which.size(), slots_.parallel, log_, start, done, tick);
}

Expected<Made> SegmentedMaker::make(const Context& ctx, double knob, const std::string& path,
                                    const std::function<void(double)>& fraction) {
  const std::size_t n = segments_.size();
  const bool first = round_ == 0;
  madeAudioBitrate_ = 0;
  if (!first && soundMayFill()) {
    const auto made = makeLouder(ctx, path);
    if (!made) return std::unexpected(made.error());
    if (*made) {
      ++round_;
      fraction(1);
      return Made{};
    }
  }
  const double goal = knob - overhead_ - aimBelow_;
  std::vector<std::size_t> todo;
  if (first) {
    todo = spreadOrder(n);
    predicted_ = knob;
  } else {
    // A segment encoded once is expected to answer as the video's others did.
    const double exponent = clipExponent(states_);
    rates_ = planRound(states_, goal, kMinVideoBitrate, exponent);
    const auto highest = maxVideoBitrate(plan_);
    bool capped = false;
    for (std::int64_t& r : rates_)
      if (r > highest) {
        r = highest;
        capped = true;
      }
    predicted_ = overhead_;
    for (std::size_t i = 0; i < n; ++i) {
      predicted_ += predictBytes(states_[i], rates_[i], exponent);
      if (rates_[i] != states_[i].rate) todo.push_back(i);
    }
    if (todo.empty()) {
      heldAtCeiling_ = capped;
      return Made{.same = true};
    }
  }
  ++round_;
  double roundSeconds = 0;
  for (std::size_t i : todo)
    roundSeconds += segments_[i].seconds;
  double doneSeconds = 0, shown = 0;
  const auto tick = [&](double seconds) {
    shown = std::max(shown, std::min(1.0, (doneSeconds + seconds) / std::max(1e-9, roundSeconds)));
    fraction(shown);
  };
  std::vector<bool> finished(n, false);
  std::int64_t base = plan_.VideoBitrate;
  const auto encode = [&](const std::vector<std::size_t>& which) {
    const Status ran = encodeSegments(ctx, which, first, base, goal, finished, tick);
    for (std::size_t i : which)
      doneSeconds += segments_[i].seconds;
    return ran;
  };

  // Round 1 starts with one wave of encodes at the plan's rate where the segments need several:
  // what it measures corrects the rate of the rest, and of the wave itself where the plan was far
  // off. Each later segment's rate then follows what the finished ones measured. A short source
  // whose segments would all start at once starts with half of them: its plan is as a rule far
  // off, and a second round of uneven corrections would cost more encodes and split the bits
  // worse.
  auto wave = static_cast<std::size_t>(std::max(1, slots_.parallel));
  if (wave >= n && n >= 4 && totalSeconds_ < kShortSourceSeconds) wave = n / 2;
  if (first && wave < n) {
    const std::vector<std::size_t> probe(todo.begin(), todo.begin() + static_cast<long>(wave));
    std::vector<std::size_t> rest(todo.begin() + static_cast<long>(wave), todo.end());
    if (const Status ran = encode(probe); !ran) return std::unexpected(ran.error());
    double bytes = 0, nominal = 0;
    for (std::size_t i : probe) {
      bytes += static_cast<double>(states_[i].bytes);
      nominal += static_cast<double>(rates_[i]) * 0.125 * segments_[i].seconds;
    }
    const std::int64_t probed = std::clamp(
        probedRate(base, goal, bytes, nominal, static_cast<double>(base) * 0.125 * totalSeconds_),
        kMinVideoBitrate, std::max(kMinVideoBitrate, maxVideoBitrate(plan_)));
    const double change = static_cast<double>(probed) / static_cast<double>(base);
    // Within the spread of rates a round may leave, the wave is kept and the rest stays near it.
    const bool far = change < 1 / (1 + kRateSpread) || change > 1 + kRateSpread;
    if (far || change < 1 - kFirstRoundSpread || change > 1 + kFirstRoundSpread) {
      log_.write("first wave: " + std::to_string(probe.size()) + " segments came out at " +
                 fmtFixed(bytes / nominal, 2) + " of their planned bytes: the rest from " +
                 std::to_string(probed) + " bit/s" + (far ? ", and those again" : "") + "\n");
      base = probed;
    }
    if (far) {
      for (std::size_t i : probe) {
        finished[i] = false;
        rest.push_back(i);
        roundSeconds += segments_[i].seconds;
      }
    }
    if (const Status ran = encode(rest); !ran) return std::unexpected(ran.error());
  } else if (const Status ran = encode(todo); !ran) {
    return std::unexpected(ran.error());
  }
  encoded_ = todo.size();

  if (ctx.done()) return std::unexpected(errCancelled());
  const Status joined =
      run(tools_, ctx, totalSeconds_, joinArgs(plan_, listPath_, audioPath_, source_, path), log_,
          [](double) {});
  if (!joined) return std::unexpected(joined.error());
  const auto size = fileSize(path);
  if (!size) return fail("stat " + path + ": " + errnoText(errno));
  // What the join adds to the segments (audio, tables) is known from here on.
  double videoBytes = 0;
  for (const SegmentState& st : states_)
    videoBytes += static_cast<double>(st.bytes);
  overhead_ = static_cast<double>(*size) - videoBytes;
  lastSize_ = *size;
  lastWasVideo_ = true;
  return Made{};
}

bool SegmentedMaker::soundMayFill() const {
  // Right after a video candidate below the window that the sound can lift into it: a raise that
  // found no rate is not tried again for the same video.
  if (!lastWasVideo_ || lastSize_ < 0 || plan_.AudioBitrate <= 0 || !info_.HasAudio) return false;
  const double target = static_cast<double>(target_);
  const double size = static_cast<double>(lastSize_);
  return size < kFloorShare * target && kFloorShare * target - size <= soundReach(1);
}

Expected<bool> SegmentedMaker::makeLouder(const Context& ctx, const std::string& path) {
  lastWasVideo_ = false;
  const std::string audioPath = joinPath(jobDir_, "audio-louder.mp4");
  const double videoBytes = static_cast<double>(lastSize_ - audioBytes_);
  const auto rate = louderSound(tools_, ctx, info_, plan_, source_, videoBytes, audioBytes_,
                                target_, audioPath, log_);
  if (!rate) return std::unexpected(rate.error());
  if (!rate->inWindow) return false;
  if (const Status joined =
          run(tools_, ctx, totalSeconds_, joinArgs(plan_, listPath_, audioPath, source_, path),
              log_, [](double) {});
      !joined)
    return std::unexpected(joined.error());
  const auto audio = fileSize(audioPath);
  predicted_ = videoBytes + static_cast<double>(audio ? *audio : 0);
  madeAudioBitrate_ = rate->rate;
  return true;
}

// The last percent from the sound: a kept file below the window whose video the search could not
// tune finer gets its audio again at a higher Opus rate, never below the plan's and at most
// kMaxAudioRaise times it, muxed with the kept video. Returns the kept size (the new one when it
// fits and is larger) and sets `audioBitrate` to the new rate when that one is kept, else to 0.
Expected<std::int64_t> fillWithSound(const Tools& tools, const Context& ctx, const MediaInfo& info,
                                     const Plan& plan, const std::string& source,
                                     std::int64_t target, const std::string& jobDir,
                                     std::int64_t best, std::int64_t audioBytes,
                                     std::int64_t& audioBitrate, LogSink& log) {
  audioBitrate = 0;
  if (!info.HasAudio || plan.AudioBitrate <= 0 || !(info.Duration > 0)) return best;
  const std::string audioPath = joinPath(jobDir, "audio-louder.mp4");
  const std::string listPath = joinPath(jobDir, "kept.txt");
  const std::string bestPath = joinPath(jobDir, "best.mp4");
  const std::string candidatePath = joinPath(jobDir, "joined.mp4");
  const auto rate =
      louderSound(tools, ctx, info, plan, source, static_cast<double>(best - audioBytes),
                  audioBytes, target, audioPath, log);
  if (!rate) return std::unexpected(rate.error());
  if (rate->rate <= 0) return best;
  {
    std::ofstream list(streamPath(listPath));
    list << "file 'best.mp4'\n";
    if (!list) return fail("write " + listPath + ": " + errnoText(errno));
  }
  if (const Status joined =
          run(tools, ctx, info.Duration, joinArgs(plan, listPath, audioPath, source, candidatePath),
              log, [](double) {});
      !joined)
    return std::unexpected(joined.error());
  const auto size = fileSize(candidatePath);
  if (!size) return fail("stat " + candidatePath + ": " + errnoText(errno));
  log.write("sound: audio " + std::to_string(rate->rate) + " bit/s -> " + std::to_string(*size) +
            " bytes\n");
  if (*size > target || *size <= best) return best;
  // Like every candidate, read back before it may be kept.
  if (const Status good = checkResult(tools, ctx, info, candidatePath, source); !good) {
    if (ctx.done()) return std::unexpected(errCancelled());
    log.write("sound: " + good.error().message + "\n");
    return best;
  }
  if (renameFile(candidatePath, bestPath) != 0)
    return fail("rename " + candidatePath + ": " + errnoText(errno));
  audioBitrate = rate->rate;
  return *size;
}

} // namespace

std::int64_t availableMemory(const Tools& tools) {
  if (tools.MemoryAvailable > 0) return tools.MemoryAvailable;
  return availableMemoryBytes();
}

Expected<SearchOutcome> runSegmented(const Tools& tools, const Context& ctx, const MediaInfo& info,
                                     const Plan& plan, const Options& options,
                                     const std::string& source, const std::string& jobDir,
                                     LogSink& log, JobProgress& progress) {
  SegmentedMaker maker(tools, info, plan, source, jobDir, log);
  if (const Status ready = maker.prepare(ctx, progress, options.TargetBytes); !ready)
    return std::unexpected(ready.error());
  const SearchPlace place{joinPath(jobDir, "joined.mp4"), joinPath(jobDir, "best.mp4"), source};
  auto out =
      runSizeSearch(tools, ctx, info, plan, options.TargetBytes, maker, place, progress, log);
  if (out && maker.heldAtCeiling() && out->bestSize >= 0 &&
      static_cast<double>(out->bestSize) < kFloorShare * static_cast<double>(options.TargetBytes)) {
    out->heldAtCeiling = true;
    log.write("rounds end: the video rate is at the encoder's maximum of " +
              std::to_string(maxVideoBitrate(plan)) +
              " bit/s, so the result is smaller than the target\n");
  }
  if (out) out->audioBitrate = maker.keptAudioBitrate();
  if (out && out->bestSize >= 0 && out->audioBitrate == 0 &&
      static_cast<double>(out->bestSize) < kFloorShare * static_cast<double>(options.TargetBytes)) {
    progress.expect(kPrepareWork * info.Duration);
    progress.report(T("e_correct", out->candidates) + " …");
    const auto filled = fillWithSound(tools, ctx, info, plan, source, options.TargetBytes, jobDir,
                                      out->bestSize, maker.audioBytes(), out->audioBitrate, log);
    if (!filled) return std::unexpected(filled.error());
    out->bestSize = *filled;
  }
  return out;
}

} // namespace brevona
