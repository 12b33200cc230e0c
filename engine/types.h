#pragma once
// The records shared across the engine and the host.

#include "common/error.h"
#include "common/process.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

namespace brevona {

// How a job reaches its size: whole-file encodes, corrected as a whole, or segments encoded
// several at once and corrected only where needed. Auto (the default) lets the job choose:
// segments, which tune the size finer and use the cores with encodes that repeat their sizes,
// except for a source too short to cut, which is one whole encode anyway.
enum class JobMethod { Auto, WholeFile, Segmented };

// One job's settings.
struct Options {
  std::int64_t TargetBytes = 0; // the size limit in bytes
  bool Sharpen = false;         // gentle sharpening after a downscale
  bool NoHEVC = false;          // plan H.264 where H.265 would be planned
  std::string Codec;            // empty or "av1": AV1; "h264": H.264; anything else: H.265
  std::string OutDir;           // empty: save beside the source
  std::string Label;            // goes into the output name; may be empty
  JobMethod Method = JobMethod::Auto;
};

// Facts about a source, made by Probe and never changed afterwards. Field order matters: the job
// log prints the record field by field.
struct MediaInfo {
  double Duration = 0;     // seconds, > 0 in a returned record
  std::int64_t Size = 0;   // bytes; 0 or less when unknown
  std::int64_t Width = 0;  // display width: SAR-corrected, swapped for a quarter turn
  std::int64_t Height = 0; // display height
  double FPS = 0;          // frames per second; 30 when the report gives none
  std::string PixFmt;
  std::string ColorRange; // "tv", "pc" or empty
  std::string ColorSpace;
  std::string ColorPrim;
  std::string ColorTrc;
  bool Interlaced = false;
  std::string VideoCodec;
  bool HasAudio = false;
  std::int64_t AudioChans = 0; // 0 without audio
  std::int64_t VideoIndex = -1;
  std::int64_t AudioIndex = -1; // -1 without audio
  bool HDR = false;
  // Not in the job log's record: FPS is a measured rate, the stated one being implausible (a
  // container's time base such as 1000 fps), so the encoder must be given FPS explicitly.
  bool RateMeasured = false;
  // With Interlaced: the bottom field comes first, assumed where the stream states no order.
  bool BottomFirst = false;
  // The video's frames as the report states them, or as counted where the rate had to be
  // measured; 0 when unknown. A single picture needs its own filter chain.
  std::int64_t Frames = 0;
};

// The encoding plan. Field order matters for the job log, as above.
struct Plan {
  std::int64_t OutW = 0;         // even, >= 2
  std::int64_t OutH = 0;         // even, >= 2
  std::int64_t VideoBitrate = 0; // bit/s
  std::int64_t AudioBitrate = 0; // bit/s; 0 without audio
  std::string Filters;           // the encoder's video filter chain
  bool Downscaled = false;
  bool LowQuality = false;
  bool LowAudio = false;
  double OutFPS = 0; // 0 keeps the source's rate
  bool MonoAudio = false;
  bool HEVC = false;
  bool HEVCHW = false; // set only by the job's H.265 test
  bool Opus = false;
  bool AV1 = false;           // neither HEVC nor AV1: H.264
  std::int64_t AV1Preset = 0; // 5..9 for AV1, else 0
};

// A finished job.
struct Result {
  std::string Path;      // full path of the saved file
  std::int64_t Size = 0; // bytes, read back after the copy
  ::brevona::Plan Plan;  // the job's final plan
  int Attempts = 0;      // candidates made (whole encodes or rounds of segments), 1 or more
  // The result is smaller than the target's window because the encoder takes no higher video
  // rate (the job log says so too).
  bool HeldAtMaxRate = false;
};

// Progress of a job: a message, the job's fraction from 0 to 1 (it never goes back, and reaches 1
// only when the result is saved) and, while an encode runs, that encode's own fraction (negative
// otherwise), from which a caller can tell the time the current encode still needs. Called on the
// job's task only. Callers that need no step fraction pass a function of message and fraction.
class ProgressFn {
public:
  using Full = std::function<void(const std::string& message, double fraction, double step)>;

  ProgressFn() = default;
  ProgressFn(std::nullptr_t) {}
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, ProgressFn> &&
             std::is_invocable_v<F&, const std::string&, double, double>)
  ProgressFn(F fn) : fn_(std::move(fn)) {}
  template <class F>
    requires(std::is_invocable_v<F&, const std::string&, double> &&
             !std::is_invocable_v<F&, const std::string&, double, double>)
  ProgressFn(F fn)
      : fn_([fn = std::move(fn)](const std::string& m, double f, double) mutable { fn(m, f); }) {}

  void operator()(const std::string& message, double fraction, double step = -1) const {
    if (fn_) fn_(message, fraction, step);
  }
  explicit operator bool() const { return static_cast<bool>(fn_); }

private:
  Full fn_;
};

// Where the engine programs lie and how they are started.
struct Tools {
  std::string FFmpeg;  // full path of the encoder program
  std::string FFprobe; // full path of the analyser program
  PrepareHook Prepare; // applied to every engine child before it starts; may be empty
  std::string Encoder; // encoder family; empty means "mf"
  // The memory free for parallel encodes, in bytes; 0: read the system's figure at each job.
  std::int64_t MemoryAvailable = 0;
};

} // namespace brevona
