#include "engine/segmented_job.h"

#include "common/format.h"
#include "common/fs.h"
#include "engine/cmdline.h"
#include "engine/parallel_runs.h"
#include "engine/plan.h"
#include "engine/result_check.h"
#include "engine/runner.h"
#include "engine/segments.h"
#include "i18n/catalog.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brevona {
namespace {

constexpr int kMaxRounds = 8;
constexpr double kGoalShare = 0.993;

// Progress that never goes back and leaves 0.99 and 1 to the save step.
class Progress {
public:
  explicit Progress(const ProgressFn& fn) : fn_(fn) {}
  void operator()(const std::string& message, double fraction) {
    last_ = std::clamp(fraction, last_, 0.98);
    fn_(message, last_);
  }

private:
  const ProgressFn& fn_;
  double last_ = 0;
};

// The cores this process may run on, not the machine's.
int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

struct FrameList {
  std::int64_t frames = 0;
  std::string rate; // "num/den" frames per second
  double fps = 0;
};

// The frame list's length and its time base ("#tb 0: 1/25"), which is one frame.
Expected<FrameList> readFrameList(const std::string& path) {
  std::ifstream in(path);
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
  if (out.frames <= 0 || out.fps <= 0) return fail(T("e_encfail", "no video frames"));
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

} // namespace

Expected<SegmentedOutcome> runSegmented(const Tools& tools, const Context& ctx,
                                        const MediaInfo& info, const Plan& plan,
                                        const Options& options, const std::string& source,
                                        const std::string& jobDir, LogSink& log,
                                        const ProgressFn& progressFn) {
  Progress progress(progressFn);
  const double target = static_cast<double>(options.TargetBytes);
  const auto floorBytes = static_cast<std::int64_t>(0.99 * target);
  // Two joined sizes on either side of the window, both close to it: noise decides the side.
  const auto swingIsNoise = [&](double a, double b) {
    return std::max(a, b) <= (1 + kSwingMargin) * target &&
           std::min(a, b) >= (1 - kSwingMargin) * static_cast<double>(floorBytes);
  };
  const std::string analyse = T("e_analyse");
  progress(analyse, 0.01);

  // The frames a full encode would have, and the audio, once: both before the segments.
  const std::string framesPath = joinPath(jobDir, "frames.txt");
  const std::string audioPath = info.HasAudio ? joinPath(jobDir, "audio.mp4") : "";
  const std::size_t prepCount = info.HasAudio ? 2 : 1;
  const Status prepared = runParallel(
      tools, ctx, prepCount, 2, log,
      [&](std::size_t i) {
        return i == 0 ? PlannedRun{frameListArgs(info, plan, source, framesPath), info.Duration}
                      : PlannedRun{audioArgs(info, plan, source, audioPath), info.Duration};
      },
      [](std::size_t) { return Status{}; },
      [&](double seconds) {
        progress(analyse, 0.01 + 0.02 * seconds / (info.Duration * static_cast<double>(prepCount)));
      });
  if (!prepared) return std::unexpected(prepared.error());
  const auto frames = readFrameList(framesPath);
  if (!frames) return std::unexpected(frames.error());
  std::int64_t audioBytes = 0;
  if (info.HasAudio) {
    const auto size = fileSize(audioPath);
    if (!size) return fail("stat " + audioPath + ": " + errnoText(errno));
    audioBytes = *size;
  }

  const int cores = availableCores();
  const std::int64_t pixels = plan.OutW * plan.OutH;
  const std::int64_t gop = keyframeInterval(info, plan);
  const auto wide = encoderSlots(cores, pixels, 1000);
  const std::vector<Segment> segments =
      layoutSegments(frames->frames, frames->fps, gop, wide.parallel);
  const auto slots = encoderSlots(cores, pixels, segments.size());
  const std::size_t n = segments.size();
  double totalSeconds = 0;
  for (const Segment& s : segments)
    totalSeconds += s.seconds;
  log.write("segments: " + std::to_string(n) + " of " + std::to_string(segments[0].frames) +
            " frames, " + std::to_string(frames->frames) + " frames in all, " +
            std::to_string(slots.parallel) + " at once with " + std::to_string(slots.threads) +
            " threads each\n");

  // The join list names the segments relative to itself.
  const std::string listPath = joinPath(jobDir, "segments.txt");
  {
    std::ofstream list(listPath);
    for (std::size_t i = 0; i < n; ++i)
      list << "file '" << segmentName(i) << "'\n";
    if (!list) return fail("write " + listPath + ": " + errnoText(errno));
  }

  std::vector<SegmentState> states(n);
  for (std::size_t i = 0; i < n; ++i)
    states[i].seconds = segments[i].seconds;
  std::vector<std::int64_t> rates(n, plan.VideoBitrate);

  // Until the first join has measured it, the container's share is estimated from its tables.
  double overhead = static_cast<double>(audioBytes) + 2000 +
                    12.0 * static_cast<double>(frames->frames) +
                    (info.HasAudio ? 8.0 * 50 * info.Duration : 0);
  double encodedSeconds = 0;
  // Work still ahead beyond the current round, for an honest fraction: corrections are expected
  // to re-encode about a quarter of the video.
  double reserve = 0.25 * totalSeconds;
  const std::string candidatePath = joinPath(jobDir, "joined.mp4");
  const std::string bestPath = joinPath(jobDir, "best.mp4");

  SegmentedOutcome out;
  std::vector<int> sides;  // per round: 1 over the target, -1 below the floor
  double lastMeasured = 0; // the joined size of the round before
  for (int round = 1; round <= kMaxRounds; ++round) {
    out.rounds = round;
    const bool first = round == 1;
    std::vector<std::size_t> todo;
    if (first) {
      todo = spreadOrder(n);
    } else {
      for (std::size_t i = 0; i < n; ++i)
        if (rates[i] != states[i].rate) todo.push_back(i);
    }
    double roundSeconds = 0;
    for (std::size_t i : todo)
      roundSeconds += segments[i].seconds;
    const std::string message =
        (first ? T("e_encode", plan.OutW, plan.OutH) : T("e_correct", round - 1)) + " …";
    const double before = encodedSeconds;
    const auto report = [&](double seconds) {
      const double done = before + seconds;
      progress(message, 0.03 + 0.95 * done / std::max(1e-9, before + roundSeconds + reserve));
    };
    report(0);

    // Round 1 aims at the goal; later rounds predict from each segment's own response.
    double predicted = kGoalShare * target;
    if (!first) {
      predicted = overhead;
      for (std::size_t i = 0; i < n; ++i)
        predicted += predictBytes(states[i], rates[i]);
    }
    const double goal = kGoalShare * target - overhead;
    // Round 1 sets each rate as its segment starts, from what the finished ones measured.
    std::vector<bool> started(n, false), finished(n, false);
    const auto start = [&](std::size_t k) {
      const std::size_t i = todo[k];
      if (first) {
        double doneBytes = 0, doneNominal = 0, runningNominal = 0, unstarted = 0;
        for (std::size_t j = 0; j < n; ++j) {
          const double nominal = static_cast<double>(rates[j]) * 0.125 * segments[j].seconds;
          if (finished[j]) {
            doneBytes += static_cast<double>(states[j].bytes);
            doneNominal += nominal;
          } else if (started[j]) {
            runningNominal += nominal;
          } else {
            unstarted += segments[j].seconds;
          }
        }
        rates[i] = firstRoundRate(plan.VideoBitrate, goal, doneBytes, doneNominal, runningNominal,
                                  unstarted);
        started[i] = true;
      }
      const Segment& s = segments[i];
      const SegmentCut cut{s.firstFrame, s.frames, s.start, s.last};
      return PlannedRun{segmentArgs(info, plan, source, cut, frames->rate, slots.threads, rates[i],
                                    joinPath(jobDir, segmentName(i))),
                        s.seconds};
    };
    const auto done = [&](std::size_t k) -> Status {
      const std::size_t i = todo[k];
      const std::string path = joinPath(jobDir, segmentName(i));
      const auto size = fileSize(path);
      if (!size) return fail("stat " + path + ": " + errnoText(errno));
      SegmentState& st = states[i];
      if (st.rate > 0 && st.rate != rates[i]) {
        st.prevRate = st.rate;
        st.prevBytes = st.bytes;
      }
      st.rate = rates[i];
      st.bytes = *size;
      finished[i] = true;
      return {};
    };
    const Status ran =
        runParallel(tools, ctx, todo.size(), slots.parallel, log, start, done, report);
    if (!ran) return std::unexpected(ran.error());
    encodedSeconds += roundSeconds;

    if (ctx.done()) return std::unexpected(errCancelled());
    const Status joined =
        run(tools, ctx, totalSeconds, joinArgs(plan, listPath, audioPath, source, candidatePath),
            log, [](double) {});
    if (!joined) return std::unexpected(joined.error());
    const auto size = fileSize(candidatePath);
    if (!size) return fail("stat " + candidatePath + ": " + errnoText(errno));
    log.write("round " + std::to_string(round) + ": " + std::to_string(todo.size()) + " of " +
              std::to_string(n) + " segments encoded, predicted " + fmtFixed(predicted, 0) +
              " bytes, measured " + std::to_string(*size) + " bytes\n");
    // A joined file that does not read back is never kept, not even as a step to the target.
    if (const Status good = checkResult(tools, ctx, info, candidatePath, source); !good) {
      log.write("round " + std::to_string(round) + ": " + good.error().message + "\n");
      if (ctx.done()) return std::unexpected(errCancelled());
      return std::unexpected(good.error());
    }

    if (*size <= options.TargetBytes && *size > out.bestSize) {
      ::unlink(bestPath.c_str());
      if (std::rename(candidatePath.c_str(), bestPath.c_str()) != 0)
        return fail("rename " + candidatePath + ": " + errnoText(errno));
      out.bestSize = *size;
    }
    if (*size >= floorBytes && *size <= options.TargetBytes) break;
    // Rounds that swing back and forth close around the window, or a raise whose size no longer
    // follows the rates (less than a quarter of the predicted growth), are noise once a fit is
    // kept: the kept file is as good as another round is likely to make.
    sides.push_back(*size > options.TargetBytes ? 1 : -1);
    const std::size_t k = sides.size();
    const bool swinging = k >= 3 && sides[k - 1] == sides[k - 3] && sides[k - 2] == -sides[k - 1] &&
                          swingIsNoise(static_cast<double>(*size), lastMeasured);
    const double expectedMove = predicted - lastMeasured;
    const double moved = static_cast<double>(*size) - lastMeasured;
    // Only a raise that did not answer ends the rounds: a lowering must go on until a fit. A
    // raise smaller than the encoder's noise tells nothing either way.
    const bool unanswered = !first && sides[k - 1] < 0 && expectedMove > kSwingMargin * target &&
                            moved < 0.25 * expectedMove;
    lastMeasured = static_cast<double>(*size);
    if (out.bestSize >= 0 && (swinging || unanswered)) {
      log.write("rounds end: another one cannot improve the kept file\n");
      break;
    }

    // What the join adds to the segments (audio, tables) is known from here on.
    double videoBytes = 0;
    for (const SegmentState& st : states)
      videoBytes += static_cast<double>(st.bytes);
    overhead = static_cast<double>(*size) - videoBytes;
    rates = planRound(states, kGoalShare * target - overhead, kMinVideoBitrate);
    bool changes = false;
    for (std::size_t i = 0; i < n; ++i)
      changes = changes || rates[i] != states[i].rate;
    if (!changes) break;
    reserve = round + 1 < kMaxRounds ? 0.1 * totalSeconds : 0;
  }
  return out;
}

} // namespace brevona
