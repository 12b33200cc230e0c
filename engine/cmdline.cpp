#include "engine/cmdline.h"

#include "common/format.h"
#include "engine/cmdline_encoders.h"

#include <algorithm>

namespace brevona {
namespace {

std::string streamSel(std::int64_t index) {
  return "0:" + std::to_string(index);
}

// The options every run starts with: quiet, unattended, overwriting the output of the last run.
void appendQuiet(Args& a) {
  a.insert(a.end(), {"-hide_banner", "-nostdin", "-y", "-loglevel", "error"});
}

// A colour value that the analyser could not name is left out, so the encoder does not write it.
bool knownColour(const std::string& v) {
  return !v.empty() && v != "unknown" && v != "reserved";
}

// The analyser names a few values differently from the encoder's option: passed as reported, the
// encoder refuses them and the job fails (PAL DVD and MPEG-2 sources report "bt470bg").
std::string trcOptionName(const std::string& v) {
  if (v == "bt470m") return "gamma22";
  if (v == "bt470bg") return "gamma28";
  return v;
}
// An RGB source ("gbr") leaves the filter chain as 4:2:0 YUV, which the scaler made with a matrix
// of its own; tagging that as RGB is wrong, and the encoder refuses it.
bool passedMatrix(const std::string& v) {
  return knownColour(v) && v != "gbr";
}

// The filter chain, with the primaries and transfer also set on the frames: newer engines write
// what the frames carry and pass over the output options, and frames decoded from a source whose
// tags sit only in its container carry none. The filter takes the analyser's names as they are.
// An RGB matrix that YUV frames still carry is cleared there too: the matrix is not passed, and
// taken from the frames the encoder refuses it.
std::string taggedFilters(const MediaInfo& info, const Plan& plan) {
  std::string tags;
  const auto add = [&tags](const std::string& kv) { tags += (tags.empty() ? "" : ":") + kv; };
  if (knownColour(info.ColorPrim)) add("color_primaries=" + info.ColorPrim);
  if (knownColour(info.ColorTrc)) add("color_trc=" + info.ColorTrc);
  if (info.ColorSpace == "gbr") add("colorspace=unknown");
  if (tags.empty()) return plan.Filters;
  return plan.Filters + ",setparams=" + tags;
}

} // namespace

std::int64_t keyframeInterval(const MediaInfo& info, const Plan& plan) {
  const double rate = plan.OutFPS > 0 ? plan.OutFPS : info.FPS;
  if (plan.AV1) return std::max<std::int64_t>(24, roundHalfAway(rate * 5));
  return std::max<std::int64_t>(12, roundHalfAway(rate * 2));
}

Args hevcTestArgs(const MediaInfo& info, const Plan& plan, const std::string& source,
                  const std::string& hw, const std::string& outPath) {
  Args a;
  appendQuiet(a);
  a.insert(a.end(),
           {"-t", "1", "-i", source, "-map", streamSel(info.VideoIndex), "-vf", plan.Filters});
  appendHevcEncoder(a, hw);
  a.insert(a.end(), {"-b:v", std::to_string(plan.VideoBitrate), "-an", outPath});
  return a;
}

Args commonPrefix(const MediaInfo& info, const Plan& plan, const std::string& source) {
  Args a;
  appendQuiet(a);
  a.insert(a.end(), {"-nostats", "-progress", "pipe:1", "-i", source, "-map",
                     streamSel(info.VideoIndex), "-vf", taggedFilters(info, plan)});
  const std::string gop = std::to_string(keyframeInterval(info, plan));
  if (plan.AV1) {
    a.insert(a.end(), {"-c:v", "libsvtav1", "-preset", std::to_string(plan.AV1Preset), "-g", gop,
                       "-svtav1-params",
                       "tune=0:enable-overlays=1:scd=1:lp=" + std::to_string(kAV1Parallelism)});
  } else if (plan.HEVC) {
    appendHevcEncoder(a, plan.HEVCHW ? "1" : "0");
    a.insert(a.end(), {"-g", gop, "-tag:v", "hvc1"});
  } else {
    appendH264Encoder(a);
    a.insert(a.end(), {"-g", gop});
  }
  if (knownColour(info.ColorPrim)) a.insert(a.end(), {"-color_primaries", info.ColorPrim});
  if (knownColour(info.ColorTrc)) a.insert(a.end(), {"-color_trc", trcOptionName(info.ColorTrc)});
  if (passedMatrix(info.ColorSpace)) a.insert(a.end(), {"-colorspace", info.ColorSpace});
  // The filter chain always ends in limited range.
  a.insert(a.end(), {"-color_range", "tv"});
  return a;
}

Args sampleArgs(const Args& prefix, double start, double length, std::int64_t videoBitrate,
                const std::string& samplePath) {
  Args a = prefix;
  // Seeking on the input side, so the encoder decodes only this stretch.
  auto input = std::find(a.begin(), a.end(), "-i");
  a.insert(input, {"-ss", fmtFixed(start, 2), "-t", fmtFixed(length, 1)});
  a.insert(a.end(), {"-b:v", std::to_string(videoBitrate), "-an", samplePath});
  return a;
}

Args attemptArgs(const Args& prefix, const MediaInfo& info, const Plan& plan,
                 std::int64_t videoBitrate, const std::string& resultPath) {
  Args a = prefix;
  a.insert(a.end(), {"-b:v", std::to_string(videoBitrate)});
  if (!info.HasAudio) {
    a.push_back("-an");
  } else {
    // The channel count is always given, so surround is mixed down.
    a.insert(a.end(),
             {"-map", streamSel(info.AudioIndex), "-b:a", std::to_string(plan.AudioBitrate), "-c:a",
              "libopus", "-ar", "48000", "-ac", plan.MonoAudio ? "1" : "2"});
  }
  a.insert(a.end(), {"-map_metadata", "0", "-map_chapters", "-1", "-movflags",
                     "+faststart+write_colr", resultPath});
  return a;
}

Args frameListArgs(const MediaInfo& info, const Plan& plan, const std::string& source,
                   const std::string& listPath) {
  Args a;
  appendQuiet(a);
  a.insert(a.end(), {"-nostats", "-progress", "pipe:1", "-i", source, "-map",
                     streamSel(info.VideoIndex), "-vf", plan.Filters, "-fps_mode", "cfr", "-c:v",
                     "wrapped_avframe", "-an", "-f", "framecrc", listPath});
  return a;
}

Args segmentArgs(const MediaInfo& info, const Plan& plan, const std::string& source,
                 const SegmentCut& cut, const std::string& rate, int threads,
                 std::int64_t videoBitrate, const std::string& path) {
  Plan segmentPlan = plan;
  if (cut.firstFrame > 0) segmentPlan.Filters += ",fps=" + rate + ":start_time=0";
  if (cut.last) segmentPlan.Filters += ",tpad=stop_mode=clone:stop=-1";
  Args a = commonPrefix(info, segmentPlan, source);
  if (cut.firstFrame > 0) {
    auto input = std::find(a.begin(), a.end(), "-i");
    a.insert(input, {"-ss", fmtFixed(cut.start, 6)});
  }
  a.insert(a.end(),
           {"-threads", std::to_string(std::max(1, threads)), "-b:v", std::to_string(videoBitrate),
            "-frames:v", std::to_string(cut.frames), "-an", path});
  return a;
}

Args audioArgs(const MediaInfo& info, const Plan& plan, const std::string& source,
               const std::string& path) {
  Args a;
  appendQuiet(a);
  a.insert(a.end(), {"-nostats", "-progress", "pipe:1", "-i", source, "-map",
                     streamSel(info.AudioIndex), "-vn", "-b:a", std::to_string(plan.AudioBitrate),
                     "-c:a", "libopus", "-ar", "48000", "-ac", plan.MonoAudio ? "1" : "2", path});
  return a;
}

Args joinArgs(const Plan& plan, const std::string& listPath, const std::string& audioPath,
              const std::string& source, const std::string& resultPath) {
  Args a;
  appendQuiet(a);
  a.insert(a.end(),
           {"-nostats", "-progress", "pipe:1", "-f", "concat", "-safe", "0", "-i", listPath});
  if (!audioPath.empty()) a.insert(a.end(), {"-i", audioPath});
  // The source is opened only for its metadata.
  a.insert(a.end(), {"-i", source, "-map", "0:v"});
  if (!audioPath.empty()) a.insert(a.end(), {"-map", "1:a"});
  a.insert(a.end(), {"-c", "copy"});
  if (plan.HEVC) a.insert(a.end(), {"-tag:v", "hvc1"});
  a.insert(a.end(), {"-map_metadata", audioPath.empty() ? "1" : "2", "-map_chapters", "-1",
                     "-movflags", "+faststart+write_colr", resultPath});
  return a;
}

} // namespace brevona
