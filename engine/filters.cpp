#include "engine/filters.h"

#include "common/format.h"

#include <algorithm>

namespace brevona {

namespace {

// Stronger downscales lose more detail, so they get a little more sharpening, up to a cap.
double sharpenAmount(std::int64_t shortSide, std::int64_t rung) {
  const double ratio = static_cast<double>(shortSide) / static_cast<double>(rung);
  return std::min(0.35, 0.12 + (ratio - 1) * 0.08);
}

} // namespace

std::string buildFilters(const MediaInfo& info, bool sharpen, const Plan& plan,
                         std::int64_t shortSide, std::int64_t rung) {
  std::string out;
  out.reserve(192);
  if (info.Interlaced)
    out += info.BottomFirst ? "bwdif=mode=send_frame:parity=bff," : "bwdif=mode=send_frame,";
  // A measured rate is given to the encoder, which would otherwise take the stated one.
  const double rate = plan.OutFPS > 0 ? plan.OutFPS : info.RateMeasured ? info.FPS : 0;
  if (rate > 0) {
    // The rate filter ends a stream at its last picture's time stamp, so of a single picture it
    // keeps nothing; a clone one output frame later gives that picture its frame.
    if (info.Frames == 1) {
      out += "tpad=stop_duration=";
      out += goFloat(1 / rate);
      out += ":stop_mode=clone,";
    }
    out += "fps=";
    out += goFloat(rate);
    out += ',';
  }
  const bool fullRange = info.ColorRange == "pc" || info.PixFmt.starts_with("yuvj");
  out += "scale=w=";
  out += std::to_string(plan.OutW);
  out += ":h=";
  out += std::to_string(plan.OutH);
  out += ":flags=lanczos+accurate_rnd+full_chroma_int:in_range=";
  out += fullRange ? "full" : "limited";
  out += ":out_range=limited,";
  if (sharpen && plan.Downscaled && rung > 0) {
    const double amount = sharpenAmount(shortSide, rung);
    if (plan.AV1) {
      out += "unsharp=lx=3:ly=3:la=";
      out += fmtFixed(std::min(0.3, amount), 2);
      out += ":cx=3:cy=3:ca=0,";
    } else {
      out += "unsharp=lx=5:ly=5:la=";
      out += fmtFixed(amount, 2);
      out += ":cx=5:cy=5:ca=0,";
    }
  }
  out += "setsar=1,";
  out += plan.AV1 ? "format=yuv420p10le" : "format=nv12";
  return out;
}

} // namespace brevona
