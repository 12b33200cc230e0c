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
// Enough segments to tune the total finely even where the cores are few; a short source gets
// shorter segments (each with a key frame of its own) down to kMinSegmentSeconds.
constexpr int kTuningSegments = 6;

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
    return std::to_string(encoded_) + " of " + std::to_string(segments_.size()) +
           " segments encoded, predicted " + fmtFixed(predicted_, 0) + " bytes, measured " +
           std::to_string(size) + " bytes";
  }
  [[nodiscard]] bool heldAtCeiling() const { return heldAtCeiling_; }

private:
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
  std::int64_t audioBytes = 0;
  if (info_.HasAudio) {
    const auto size = fileSize(audioPath_);
    if (!size) return fail("stat " + audioPath_ + ": " + errnoText(errno));
    audioBytes = *size;
  }

  const int cores = availableCores();
  const std::int64_t pixels = plan_.OutW * plan_.OutH;
  const int pinned = plan_.AV1 ? kAV1Parallelism : 0;
  const int memory = encodesWithinMemory(availableMemory(tools_), pixels);
  const auto wide = encoderSlots(cores, pixels, 1000, pinned, memory);
  const std::int64_t gop = keyframeInterval(info_, plan_);
  const auto minFrames = std::max<std::int64_t>(1, std::llround(kMinSegmentSeconds * frames_.fps));
  // Segments on key-frame boundaries, as many as the cores take; only where those are too few
  // to tune the total, shorter ones.
  segments_ =
      layoutSegments(frames_.frames, frames_.fps, gop, std::max(wide.parallel, kTuningSegments));
  if (segments_.size() < static_cast<std::size_t>(kTuningSegments))
    segments_ = layoutSegments(frames_.frames, frames_.fps, gop, kTuningSegments, minFrames);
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
  overhead_ = static_cast<double>(audioBytes) + 2000 + 12.0 * static_cast<double>(frames_.frames) +
              (info_.HasAudio ? 8.0 * 50 * info_.Duration : 0);
  first_ = kGoalShare * static_cast<double>(target);
  return {};
}

Expected<Made> SegmentedMaker::make(const Context& ctx, double knob, const std::string& path,
                                    const std::function<void(double)>& fraction) {
  const std::size_t n = segments_.size();
  const bool first = round_ == 0;
  const double goal = knob - overhead_;
  std::vector<std::size_t> todo;
  if (first) {
    todo = spreadOrder(n);
    predicted_ = knob;
  } else {
    rates_ = planRound(states_, goal, kMinVideoBitrate);
    const auto highest = maxVideoBitrate(plan_);
    bool capped = false;
    for (std::int64_t& r : rates_)
      if (r > highest) {
        r = highest;
        capped = true;
      }
    predicted_ = overhead_;
    for (std::size_t i = 0; i < n; ++i) {
      predicted_ += predictBytes(states_[i], rates_[i]);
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

  // Round 1 sets each rate as its segment starts, from what the finished ones measured.
  std::vector<bool> started(n, false), finished(n, false);
  const auto start = [&](std::size_t k) {
    const std::size_t i = todo[k];
    if (first) {
      double doneBytes = 0, doneNominal = 0, runningNominal = 0, unstarted = 0;
      for (std::size_t j = 0; j < n; ++j) {
        const double nominal = static_cast<double>(rates_[j]) * 0.125 * segments_[j].seconds;
        if (finished[j]) {
          doneBytes += static_cast<double>(states_[j].bytes);
          doneNominal += nominal;
        } else if (started[j]) {
          runningNominal += nominal;
        } else {
          unstarted += segments_[j].seconds;
        }
      }
      rates_[i] = firstRoundRate(plan_.VideoBitrate, goal, doneBytes, doneNominal, runningNominal,
                                 unstarted);
      started[i] = true;
    }
    const Segment& s = segments_[i];
    const SegmentCut cut{s.firstFrame, s.frames, s.start, s.last};
    return PlannedRun{segmentArgs(info_, plan_, source_, cut, frames_.rate, slots_.threads,
                                  rates_[i], joinPath(jobDir_, segmentName(i))),
                      s.seconds};
  };
  const auto done = [&](std::size_t k) -> Status {
    const std::size_t i = todo[k];
    const std::string segPath = joinPath(jobDir_, segmentName(i));
    const auto size = fileSize(segPath);
    if (!size) return fail("stat " + segPath + ": " + errnoText(errno));
    states_[i].record(rates_[i], *size);
    finished[i] = true;
    return {};
  };
  const Status ran =
      runParallel(tools_, ctx, todo.size(), slots_.parallel, log_, start, done,
                  [&](double seconds) { fraction(seconds / std::max(1e-9, roundSeconds)); });
  if (!ran) return std::unexpected(ran.error());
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
  return Made{};
}

// The last percent from the sound: a kept file below the window whose video the search could not
// tune finer gets its audio again at a higher Opus rate, never below the plan's and at most
// kMaxAudioRaise times it, muxed with the kept video. Returns the kept size (the new one when it
// fits and is larger) and sets `audioBitrate` to the new rate when that one is kept, else to 0.
Expected<std::int64_t> fillWithSound(const Tools& tools, const Context& ctx, const MediaInfo& info,
                                     const Plan& plan, const std::string& source,
                                     std::int64_t target, const std::string& jobDir,
                                     std::int64_t best, std::int64_t& audioBitrate, LogSink& log) {
  audioBitrate = 0;
  if (!info.HasAudio || plan.AudioBitrate <= 0 || !(info.Duration > 0)) return best;
  const double gap = kGoalShare * static_cast<double>(target) - static_cast<double>(best);
  Plan louder = plan;
  const double wanted = static_cast<double>(plan.AudioBitrate) + gap * 8 / info.Duration;
  louder.AudioBitrate = static_cast<std::int64_t>(
      std::min(wanted, kMaxAudioRaise * static_cast<double>(plan.AudioBitrate)));
  if (louder.AudioBitrate <= plan.AudioBitrate) return best;

  const std::string audioPath = joinPath(jobDir, "audio-louder.mp4");
  const std::string listPath = joinPath(jobDir, "kept.txt");
  const std::string bestPath = joinPath(jobDir, "best.mp4");
  const std::string candidatePath = joinPath(jobDir, "joined.mp4");
  if (ctx.done()) return std::unexpected(errCancelled());
  if (const Status ran = run(tools, ctx, info.Duration, audioArgs(info, louder, source, audioPath),
                             log, [](double) {});
      !ran)
    return std::unexpected(ran.error());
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
  log.write("sound: audio " + std::to_string(louder.AudioBitrate) + " bit/s -> " +
            std::to_string(*size) + " bytes\n");
  if (*size > target || *size <= best) return best;
  // Like every candidate, read back before it may be kept.
  if (const Status good = checkResult(tools, ctx, info, candidatePath, source); !good) {
    if (ctx.done()) return std::unexpected(errCancelled());
    log.write("sound: " + good.error().message + "\n");
    return best;
  }
  if (renameFile(candidatePath, bestPath) != 0)
    return fail("rename " + candidatePath + ": " + errnoText(errno));
  audioBitrate = louder.AudioBitrate;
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
  if (out && out->bestSize >= 0 &&
      static_cast<double>(out->bestSize) < kFloorShare * static_cast<double>(options.TargetBytes)) {
    progress.expect(kPrepareWork * info.Duration);
    progress.report(T("e_correct", out->candidates) + " …");
    const auto filled = fillWithSound(tools, ctx, info, plan, source, options.TargetBytes, jobDir,
                                      out->bestSize, out->audioBitrate, log);
    if (!filled) return std::unexpected(filled.error());
    out->bestSize = *filled;
  }
  return out;
}

} // namespace brevona
