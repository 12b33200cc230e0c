/*
 * Runs small encoder trials whose outcome steers the real encodes. One trial looks for a hardware
 * setting that works and records it in the plan; the other encodes short samples spread over the
 * source and scales the bitrate by how far their sizes miss the expected bytes. Sample places and
 * length depend on plan.AV1, so that flag must be settled before calibrating or estimating its
 * time.
 */
#include "engine/job_steps.h"

#include "common/format.h"
#include "common/fs.h"
#include "common/private_dir.h"
#include "engine/runner.h"
#include "i18n/catalog.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace brevona {
namespace {

void ignoreProgress(double) {}

// AV1 gets longer samples: its rate control settles more slowly.
std::vector<double> samplePositions(const Plan& plan) {
  return plan.AV1 ? std::vector<double>{0.1, 0.3, 0.5, 0.7, 0.9}
                  : std::vector<double>{0.15, 0.5, 0.85};
}

double sampleLength(const Plan& plan) {
  return plan.AV1 ? 10 : 6;
}

} // namespace

Expected<bool> hevcAvailable(const Tools& tools, const Context& ctx, const MediaInfo& info,
                             Plan& plan, const std::string& source, LogSink& log) {
  if (ctx.done()) return std::unexpected(errCancelled());
  auto dir = makePrivateDir(tempDir(), std::string(appName) + "-hevctest-");
  if (!dir) return std::unexpected(dir.error());
  const std::string testFile =
      joinPath(dir->path(),
               std::string(appName) + "-hevctest-" + std::to_string(currentProcessId()) + ".mp4");
  // Takes over the folder only after testFile was built from its path, since the move empties dir.
  const PrivateDirGuard guard(std::move(*dir));

  for (const std::string hw : {"0", "1"}) {
    if (ctx.done()) return std::unexpected(errCancelled());
    const Status ran =
        run(tools, ctx, 1, hevcTestArgs(info, plan, source, hw, testFile), log, ignoreProgress);
    const std::optional<std::int64_t> size = fileSize(testFile);
    (void)removeFile(testFile);
    // Success alone is not enough: a run that leaves no file or an empty one counts as failed, and
    // the next setting is tried.
    if (ran && size && *size > 0) {
      plan.HEVCHW = hw == "1";
      return true;
    }
    // A cancelled run fails too; checking here keeps it from being logged as an unusable setting.
    if (ctx.done()) return std::unexpected(errCancelled());
    log.write("hevc_mf hw=" + hw + " not usable: " + (ran ? "<nil>" : ran.error().message) + "\n");
  }
  return false;
}

double calibrationSeconds(const MediaInfo& info, const Plan& plan) {
  double seconds = 0;
  // Same clamp as in calibrate, so the estimate matches the work. A 10 s source without AV1 has
  // samples at 1.5, 5 and 8.5 s, giving 6 + 5 + 1.5 = 12.5 s.
  for (double at : samplePositions(plan))
    seconds += std::clamp(info.Duration * (1 - at), 0.0, sampleLength(plan));
  return seconds;
}

Expected<std::int64_t> calibrate(const Tools& tools, const Context& ctx, const MediaInfo& info,
                                 const Plan& plan, const Args& prefix, const std::string& jobDir,
                                 std::int64_t bitrate, LogSink& log,
                                 const std::function<void(double)>& progress) {
  progress(0);
  const std::vector<double> positions = samplePositions(plan);
  const double length = sampleLength(plan);
  const auto n = static_cast<double>(positions.size());

  double measured = 0;
  double expected = 0;
  for (std::size_t k = 0; k < positions.size(); ++k) {
    if (ctx.done()) return std::unexpected(errCancelled());
    const std::string path = joinPath(jobDir, "sample" + std::to_string(k) + ".mp4");
    const Status ran = run(tools, ctx, length,
                           sampleArgs(prefix, info.Duration * positions[k], length, bitrate, path),
                           log, ignoreProgress);
    if (!ran) {
      if (ctx.done()) return std::unexpected(errCancelled());
      break; // a sample that cannot be encoded only ends the sampling
    }
    // A sample whose size cannot be read adds to neither sum, so the ratio still compares like
    // with like.
    if (const auto size = fileSize(path)) {
      measured += static_cast<double>(*size);
      // A last sample cut short by the end of the source is expected to hold only what it read.
      const double start = info.Duration * positions[k];
      const double encoded = std::clamp(info.Duration - start, 0.0, length);
      // 0.125 turns bits into bytes: 1,000,000 bit/s over 6 s is expected to give 750,000 bytes.
      expected += static_cast<double>(bitrate) * 0.125 * encoded;
    }
    progress(static_cast<double>(k + 1) / n);
  }

  // Also keeps the division below from a zero divisor.
  if (expected <= 0 || measured <= 0) return bitrate;
  // Samples that came out too large give a factor below 1: 2,250,000 expected against 2,500,000
  // measured is 0.9, so 1,000,000 becomes 900,000.
  const double factor =
      std::clamp(expected / measured, kMinCalibrationFactor, kMaxCalibrationFactor);
  log.write("calibration: samples " + fmtFixed(measured, 0) + " bytes, expected " +
            fmtFixed(expected, 0) + ", factor " + fmtFixed(factor, 3) + "\n");
  return static_cast<std::int64_t>(static_cast<double>(bitrate) * factor);
}

} // namespace brevona
