#include "engine/job.h"

#include "common/format.h"
#include "common/fs.h"
#include "common/private_dir.h"
#include "engine/cmdline.h"
#include "engine/held_source.h"
#include "engine/job_steps.h"
#include "engine/plan.h"
#include "engine/probe.h"
#include "engine/record_format.h"
#include "engine/runner.h"
#include "engine/save.h"
#include "engine/segmented_job.h"
#include "engine/size_search.h"
#include "i18n/catalog.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace brevona {
namespace {

// The job's progress: analysis up to kWorkFrom, then the calibration, the frame list and every
// candidate share the band up to kWorkTo by their work; saving and the saved result take the
// rest.
constexpr double kWorkFrom = 0.01;
constexpr double kWorkTo = 0.97;
// A job whose lowest video rate still comes out over the target is planned again this many times
// at most, one step down the ladder each time.
constexpr int kMaxReplans = 4;

// Once the context has ended, every failure is reported as the cancellation: a step may have
// failed only because the context ended under it (a runner refusing to start, a killed probe).
std::unexpected<Error> settle(const Context& ctx, Error e) {
  return std::unexpected(ctx.done() ? errCancelled() : std::move(e));
}

// The candidates of the whole-file job: one encode of the whole source at a video rate.
class WholeFileMaker final : public CandidateMaker {
public:
  WholeFileMaker(const Tools& tools, const MediaInfo& info, const Plan& plan, const Args& prefix,
                 double firstRate, LogSink& log)
      : tools_(tools), info_(info), plan_(plan), prefix_(prefix), first_(firstRate), log_(log),
        audioBytes_(static_cast<double>(plan.AudioBitrate) * 0.125 * info.Duration) {}

  [[nodiscard]] std::string noun() const override { return "attempt"; }
  [[nodiscard]] double firstKnob() const override { return first_; }
  [[nodiscard]] double lowestKnob() const override { return static_cast<double>(kMinVideoBitrate); }
  [[nodiscard]] double highestKnob() const override {
    return static_cast<double>(maxVideoBitrate(plan_));
  }
  [[nodiscard]] bool stateless() const override { return true; }
  // SVT-AV1 takes its rate in whole kbit/s.
  [[nodiscard]] double resolution(double knob) const override {
    return std::max(plan_.AV1 ? 1000.0 : 1.0, 0.001 * knob);
  }
  // Only the video share is scaled: the audio is taken out of the goal and of the size.
  [[nodiscard]] double knobFor(double bytes,
                               const std::vector<SearchPoint>& points) const override {
    const SearchPoint& last = points.back();
    const double factor = std::clamp(
        (bytes - audioBytes_) / std::max(1.0, static_cast<double>(last.size) - audioBytes_), 0.4,
        1.6);
    return std::floor(last.knob * factor);
  }
  [[nodiscard]] double work(bool /*first*/) const override { return info_.Duration; }
  [[nodiscard]] Expected<Made> make(const Context& ctx, double knob, const std::string& path,
                                    const std::function<void(double)>& fraction) override {
    rate_ = static_cast<std::int64_t>(knob);
    const Status ran = run(tools_, ctx, info_.Duration,
                           attemptArgs(prefix_, info_, plan_, rate_, path), log_, fraction);
    if (!ran) return std::unexpected(ran.error());
    return Made{};
  }
  [[nodiscard]] std::string describe(std::int64_t size) const override {
    return "video " + std::to_string(rate_) + " bit/s -> " + std::to_string(size) + " bytes";
  }

private:
  const Tools& tools_;
  const MediaInfo& info_;
  const Plan& plan_;
  const Args& prefix_;
  double first_;
  LogSink& log_;
  double audioBytes_;
  std::int64_t rate_ = 0;
};

// The whole-file job's candidates after its calibration (sources over a minute), from `firstRate`
// (0: the plan's rate, calibrated).
Expected<SearchOutcome> runWholeFile(const Tools& tools, const Context& ctx, const MediaInfo& info,
                                     const Plan& plan, const Options& options,
                                     const std::string& source, const std::string& jobDir,
                                     std::int64_t firstRate, LogSink& log, JobProgress& progress) {
  const Args prefix = commonPrefix(info, plan, source);
  std::int64_t bitrate = firstRate > 0 ? firstRate : plan.VideoBitrate;
  const double searchWork = info.Duration * expectedCandidates({}, options.TargetBytes);
  if (firstRate <= 0 && info.Duration > 60) {
    const double calibWork = calibrationSeconds(info, plan);
    progress.expect(calibWork + searchWork);
    const auto calibrated =
        calibrate(tools, ctx, info, plan, prefix, jobDir, bitrate, log,
                  [&](double f) { progress.report(T("e_calib"), calibWork * f); });
    if (!calibrated) return settle(ctx, calibrated.error());
    bitrate = std::min(*calibrated, maxVideoBitrate(plan));
  }
  WholeFileMaker maker(tools, info, plan, prefix, static_cast<double>(bitrate), log);
  const SearchPlace place{joinPath(jobDir, "result.mp4"), joinPath(jobDir, "best.mp4"), source};
  return runSizeSearch(tools, ctx, info, plan, options.TargetBytes, maker, place, progress, log);
}

// The job on the source `source`, which every engine run reads as `input`, the file held open
// since the start.
Expected<Result> compressHeld(const Tools& tools, const Context& ctx, const std::string& source,
                              const std::string& input, Options options, LogSink& log,
                              const ProgressFn& progressFn) {
  const std::string family = tools.Encoder.empty() ? "mf" : tools.Encoder;

  progressFn(T("e_analyse"), 0);
  const auto info = Probe(tools, ctx, input);
  if (!info) return settle(ctx, info.error());
  log.write("source: " + formatRecord(*info) + "\n");

  if (info->Size >= 1 && info->Size <= options.TargetBytes)
    return std::unexpected(errAlreadySmall());
  // A result that could not be saved is known now, not after an hour of encoding.
  if (const Status place = checkOutputPlace(source, options); !place)
    return std::unexpected(place.error());

  auto plan = MakePlanFor(*info, family, options);
  if (!plan) return std::unexpected(plan.error());
  if (plan->HEVC) {
    const auto works = hevcAvailable(tools, ctx, *info, *plan, input, log);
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

  if (options.Method == JobMethod::Auto) {
    const bool cut = info->Duration >= kMinCutSeconds;
    options.Method = cut ? JobMethod::Segmented : JobMethod::WholeFile;
    if (!cut) log.write("job method: whole file, the source is too short to cut into segments\n");
  }
  JobProgress progress(progressFn, kWorkFrom, kWorkTo);
  int candidates = 0;
  std::int64_t firstRate = 0; // after a re-plan: the rate that overshot, on the smaller picture
  for (int replans = 0;; ++replans) {
    const auto outcome =
        options.Method == JobMethod::Segmented
            ? runSegmented(tools, ctx, *info, *plan, options, input, jobDir.path(), log, progress)
            : runWholeFile(tools, ctx, *info, *plan, options, input, jobDir.path(), firstRate, log,
                           progress);
    if (!outcome) return settle(ctx, outcome.error());
    candidates += outcome->candidates;
    if (outcome->floorOvershoots && replans < kMaxReplans) {
      auto smaller = planOneStepDown(*info, options, *plan);
      if (smaller) {
        // The picture changes, not the rate: every rate above the lowest was over already.
        plan = std::move(smaller);
        plan->VideoBitrate = kMinVideoBitrate;
        firstRate = kMinVideoBitrate;
        log.write("plan again one step down: " + formatRecord(*plan) + "\n");
        continue;
      }
    }
    if (outcome->bestSize < 0)
      return fail(T("e_unreach", Num(2, static_cast<double>(options.TargetBytes) / 1048576.0)));
    if (outcome->audioBitrate > 0) plan->AudioBitrate = outcome->audioBitrate;
    // A job cancelled after its last encode saves nothing.
    if (ctx.done()) return std::unexpected(errCancelled());
    auto saved = saveResult(source, options, joinPath(jobDir.path(), "best.mp4"), *plan, candidates,
                            progressFn);
    if (saved) saved->HeldAtMaxRate = outcome->heldAtCeiling;
    return saved;
  }
}

} // namespace

Expected<Result> Compress(const Tools& tools, const Context& ctx, const std::string& sourcePath,
                          Options options, LogSink& log, const ProgressFn& progressFn) {
  if (ctx.done()) return std::unexpected(errCancelled());
  if (options.TargetBytes <= 0) return fail(T("badsize"));
  if (!safeLabel(options.Label)) return fail(T("e_badlabel"));
  const auto source = absolutePath(sourcePath);
  if (!source) return std::unexpected(source.error());
  // Every engine run reads the file opened here, whatever is put at its name later.
  auto held = HeldSource::open(*source);
  if (!held) return std::unexpected(held.error());
  Tools reading = tools;
  reading.Prepare = [given = tools.Prepare, held = held->get()](ProcessSpec& cmd) {
    if (given) given(cmd);
    held->prepare(cmd);
  };
  auto result =
      compressHeld(reading, ctx, *source, (*held)->input(), std::move(options), log, progressFn);
  if (!result) result.error().message = (*held)->shown(std::move(result.error().message));
  return result;
}

} // namespace brevona
