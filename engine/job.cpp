#include "engine/job.h"

#include "common/format.h"
#include "common/fs.h"
#include "common/private_dir.h"
#include "engine/cmdline.h"
#include "engine/job_steps.h"
#include "engine/plan.h"
#include "engine/probe.h"
#include "engine/record_format.h"
#include "engine/result_check.h"
#include "engine/runner.h"
#include "engine/save.h"
#include "engine/segmented_job.h"
#include "i18n/catalog.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brevona {
namespace {

constexpr int kMaxAttempts = 8;
// The job's progress: analysis and calibration up to the first encode, which runs from
// kFirstEncodeFrom to kFirstEncodeTo; the corrections share what is left below kEncodesUpTo;
// saving and the saved result take the rest.
constexpr double kFirstEncodeFrom = 0.07;
constexpr double kFirstEncodeTo = 0.85;
constexpr double kEncodesUpTo = 0.97;

// Once the context has ended, every failure is reported as the cancellation: a step may have
// failed only because the context ended under it (a runner refusing to start, a killed probe).
std::unexpected<Error> settle(const Context& ctx, Error e) {
  return std::unexpected(ctx.done() ? errCancelled() : std::move(e));
}

Expected<std::int64_t> statSize(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail("stat " + path + ": " + errnoText(errno));
  return static_cast<std::int64_t>(st.st_size);
}

struct Attempts {
  std::int64_t bestSize = -1; // the largest fitting attempt so far; -1 while none fitted
  int count = 0;              // attempts run
};

// One finished attempt: its rate, its size and on which side of the window it fell.
struct Tried {
  std::int64_t bitrate = 0;
  std::int64_t size = 0;
  int side = 0; // -1 below the floor, 0 in the window, 1 over the target
};

bool near(double a, double b, double share) {
  return std::abs(a - b) <= share * std::max(a, b);
}

// Whether the last attempt's size repeats an earlier one (within the encoder's run-to-run noise).
bool sizeRepeated(const std::vector<Tried>& tried) {
  const Tried& last = tried.back();
  for (std::size_t i = 0; i + 1 < tried.size(); ++i)
    if (near(static_cast<double>(tried[i].size), static_cast<double>(last.size), 0.001))
      return true;
  return false;
}

// Whether a swing across the window is the encoder's noise deciding the side: the last attempts
// over and below lie within kSwingMargin of the window. A swing from far off is still converging.
bool swingIsNoise(const Tried& a, const Tried& b, double target, double floor) {
  const Tried& over = a.side > 0 ? a : b;
  const Tried& under = a.side > 0 ? b : a;
  return static_cast<double>(over.size) <= (1 + kSwingMargin) * target &&
         static_cast<double>(under.size) >= (1 - kSwingMargin) * floor;
}

// Whether another attempt at `next` bit/s could still improve the kept file (one is kept). It
// could not when it would repeat a rate already tried (within the encoder's run-to-run noise),
// when the encoder no longer answers rate changes (a size repeated at a clearly different rate),
// or when the last three attempts swung back and forth close around the window. The rules
// compare with margins, since the encoder's sizes differ a little from run to run.
bool worthAnotherAttempt(const std::vector<Tried>& tried, std::int64_t next, double target,
                         double floor) {
  for (const Tried& t : tried)
    if (near(static_cast<double>(t.bitrate), static_cast<double>(next), 0.001)) return false;
  const Tried& last = tried.back();
  for (std::size_t i = 0; i + 1 < tried.size(); ++i) {
    const Tried& t = tried[i];
    if (near(static_cast<double>(t.size), static_cast<double>(last.size), 0.001) &&
        !near(static_cast<double>(t.bitrate), static_cast<double>(last.bitrate), 0.02))
      return false;
  }
  const std::size_t n = tried.size();
  if (n >= 3 && tried[n - 1].side != 0 && tried[n - 2].side == -tried[n - 1].side &&
      tried[n - 3].side == tried[n - 1].side &&
      swingIsNoise(tried[n - 1], tried[n - 2], target, floor))
    return false;
  return true;
}

// Over the target with nothing kept yet, an encoder whose sizes move in steps may not answer a
// small correction at all: rather than ask for nearly the same rate again, or give up, the next
// attempt goes clearly below every rate that came out over.
std::int64_t belowWhatWasOver(const std::vector<Tried>& tried, std::int64_t next) {
  if (!sizeRepeated(tried)) return next;
  for (const Tried& t : tried)
    if (t.side > 0)
      next = std::min(next, static_cast<std::int64_t>(0.97 * static_cast<double>(t.bitrate)));
  return next;
}

// Encodes the whole source up to kMaxAttempts times, correcting the bitrate after each attempt, and
// keeps the largest result that fits as "best.mp4".
Expected<Attempts> runAttempts(const Tools& tools, const Context& ctx, const MediaInfo& info,
                               const Plan& plan, const Options& options, const Args& prefix,
                               const std::string& source, const std::string& jobDir,
                               std::int64_t bitrate, LogSink& log, const ProgressFn& progress) {
  const std::string resultPath = joinPath(jobDir, "result.mp4");
  const std::string bestPath = joinPath(jobDir, "best.mp4");
  const double target = static_cast<double>(options.TargetBytes);
  const double audioBytes = static_cast<double>(plan.AudioBitrate) * 0.125 * info.Duration;
  const auto floorBytes = static_cast<std::int64_t>(0.99 * target);

  Attempts out;
  double base = kFirstEncodeFrom;
  std::vector<Tried> tried;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    out.count = attempt;
    const bool first = attempt == 1;
    const std::string message =
        (first ? T("e_encode", plan.OutW, plan.OutH) : T("e_correct", attempt - 1)) + " …";
    // How many corrections follow is unknown: each one takes half of what is left below the
    // save, so the bar only moves on and 1 stays for the saved result.
    const double span = first ? kFirstEncodeTo - kFirstEncodeFrom : (kEncodesUpTo - base) / 2;
    progress(message, base, 0);

    if (ctx.done()) return std::unexpected(errCancelled());
    const Status ran =
        run(tools, ctx, info.Duration, attemptArgs(prefix, info, plan, bitrate, resultPath), log,
            [&](double f) { progress(message, base + span * f, f); });
    base += span;
    if (!ran) return settle(ctx, ran.error());

    const auto size = statSize(resultPath);
    if (!size) return std::unexpected(size.error());
    log.write("attempt " + std::to_string(attempt) + ": video " + std::to_string(bitrate) +
              " bit/s -> " + std::to_string(*size) + " bytes\n");
    // A file that does not read back is never kept, not even as a step towards the target.
    if (const Status good = checkResult(tools, ctx, info, resultPath, source); !good) {
      log.write("attempt " + std::to_string(attempt) + ": " + good.error().message + "\n");
      return settle(ctx, good.error());
    }

    if (*size <= options.TargetBytes && *size > out.bestSize) {
      ::unlink(bestPath.c_str());
      if (std::rename(resultPath.c_str(), bestPath.c_str()) != 0)
        return fail("rename " + resultPath + ": " + errnoText(errno));
      out.bestSize = *size;
    }
    if (*size >= floorBytes && *size <= options.TargetBytes) break;
    tried.push_back({bitrate, *size, *size > options.TargetBytes ? 1 : -1});

    // Only the video share is scaled: the audio is taken out of the goal and of the size.
    const double factor = std::clamp((0.993 * target - audioBytes) /
                                         std::max(1.0, static_cast<double>(*size) - audioBytes),
                                     0.4, 1.6);
    const std::int64_t corrected = static_cast<std::int64_t>(static_cast<double>(bitrate) * factor);
    // At the encoder's maximum already, a higher rate cannot be asked for: this is the result.
    if (corrected > bitrate && bitrate >= maxVideoBitrate(plan)) break;
    bitrate = std::min(corrected, maxVideoBitrate(plan));
    if (out.bestSize < 0 && *size > options.TargetBytes) bitrate = belowWhatWasOver(tried, bitrate);
    if (bitrate < kMinVideoBitrate) break;
    if (out.bestSize >= 0 &&
        !worthAnotherAttempt(tried, bitrate, target, static_cast<double>(floorBytes))) {
      log.write("attempts end: another one cannot improve the kept file\n");
      break;
    }
  }
  return out;
}

} // namespace

Expected<Result> Compress(const Tools& tools, const Context& ctx, const std::string& sourcePath,
                          Options options, LogSink& log, const ProgressFn& progress) {
  if (ctx.done()) return std::unexpected(errCancelled());
  if (options.TargetBytes <= 0) return fail(T("badsize"));
  if (!safeLabel(options.Label)) return fail(T("e_badlabel"));
  const auto source = absolutePath(sourcePath);
  if (!source) return std::unexpected(source.error());
  const std::string family = tools.Encoder.empty() ? "mf" : tools.Encoder;

  progress(T("e_analyse"), 0);
  const auto info = Probe(tools, ctx, *source);
  if (!info) return settle(ctx, info.error());
  log.write("source: " + formatRecord(*info) + "\n");

  if (info->Size >= 1 && info->Size <= options.TargetBytes)
    return std::unexpected(errAlreadySmall());
  // A result that could not be saved is known now, not after an hour of encoding.
  if (const Status place = checkOutputPlace(*source, options); !place)
    return std::unexpected(place.error());

  auto plan = MakePlanFor(*info, family, options);
  if (!plan) return std::unexpected(plan.error());
  if (plan->HEVC) {
    const auto works = hevcAvailable(tools, ctx, *info, *plan, *source, log);
    if (!works) return settle(ctx, works.error());
    if (!*works) {
      options.NoHEVC = true;
      plan = MakePlanFor(*info, family, options);
      if (!plan) return std::unexpected(plan.error());
    }
  }
  log.write("plan: " + formatRecord(*plan) + " encoder: " + family + "\n");
  const std::int64_t maxBitrate = maxVideoBitrate(*plan);
  if (plan->VideoBitrate >= maxBitrate)
    log.write("video bit rate held at the encoder's maximum of " + std::to_string(maxBitrate) +
              " bit/s: the result will be smaller than the target\n");
  if (info->RateMeasured) log.write(measuredRateLine(*info));

  auto dir = makePrivateDir(tempDir(), std::string(appName) + "-job-");
  if (!dir) return std::unexpected(dir.error());
  // Removed with everything in it on every way out, then unlocked.
  const PrivateDirGuard jobDir(std::move(*dir));

  if (options.Method == JobMethod::Segmented) {
    const auto rounds =
        runSegmented(tools, ctx, *info, *plan, options, *source, jobDir.path(), log, progress);
    if (!rounds) return settle(ctx, rounds.error());
    if (rounds->bestSize < 0)
      return fail(T("e_unreach", Num(2, static_cast<double>(options.TargetBytes) / 1048576.0)));
    if (ctx.done()) return std::unexpected(errCancelled());
    return saveResult(*source, options, joinPath(jobDir.path(), "best.mp4"), *plan, rounds->rounds,
                      progress);
  }

  const Args prefix = commonPrefix(*info, *plan, *source);
  std::int64_t bitrate = plan->VideoBitrate;
  if (info->Duration > 60) {
    const auto calibrated =
        calibrate(tools, ctx, *info, *plan, prefix, jobDir.path(), bitrate, log, progress);
    if (!calibrated) return settle(ctx, calibrated.error());
    bitrate = std::min(*calibrated, maxBitrate);
  }

  const auto attempts = runAttempts(tools, ctx, *info, *plan, options, prefix, *source,
                                    jobDir.path(), bitrate, log, progress);
  if (!attempts) return settle(ctx, attempts.error());
  if (attempts->bestSize < 0)
    return fail(T("e_unreach", Num(2, static_cast<double>(options.TargetBytes) / 1048576.0)));

  // A job cancelled after its last encode saves nothing.
  if (ctx.done()) return std::unexpected(errCancelled());
  return saveResult(*source, options, joinPath(jobDir.path(), "best.mp4"), *plan, attempts->count,
                    progress);
}

} // namespace brevona
