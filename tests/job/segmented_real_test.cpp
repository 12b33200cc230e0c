// The segmented job with the real ffmpeg and ffprobe on PATH: the joined file has the frames,
// the duration and the audio position of one full encode with the same plan, and decodes
// without a single error, for constant-rate, frame-rate-reduced, interlaced and
// variable-frame-rate sources.

#include "job_fixture.h"
#include "real_tools.h"

#include "common/format.h"
#include "common/process.h"
#include "engine/cmdline.h"
#include "engine/probe.h"
#include "engine/runner.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace brevona {
namespace {

using testing::JobWorld;

using testing::runTool;

// The system's programs on PATH, whichever engine the build embeds (both have the frame-list
// output the segmented job needs; the static engine's own check runs a segmented job with it).
Tools engine() {
  return testing::realTools("ffmpeg", "ffprobe");
}

struct Facts {
  std::int64_t frames = 0;
  double videoStart = 0, videoDuration = 0;
  double audioStart = 0;
  bool hasAudio = false;
};

Facts facts(const std::string& path) {
  Facts f;
  const auto j = nlohmann::json::parse(
      runTool("ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-of", "json", path}),
      nullptr, false);
  if (j.is_discarded()) return f;
  for (const auto& s : j["streams"]) {
    const auto num = [&](const char* key) {
      return s.contains(key) ? std::stod(s[key].get<std::string>()) : 0.0;
    };
    if (s["codec_type"] == "video") {
      f.frames = std::stoll(s["nb_read_frames"].get<std::string>());
      f.videoStart = num("start_time");
      f.videoDuration = num("duration");
    } else if (s["codec_type"] == "audio") {
      f.hasAudio = true;
      f.audioStart = num("start_time");
    }
  }
  return f;
}

struct Case {
  const char* name;
  std::vector<std::string> make; // ffmpeg arguments after the inputs, before the output
  std::string picture;
  std::int64_t target;
  bool reducedRate, interlaced;
};

class SegmentedRealEngine : public JobWorld {
protected:
  void expectLikeOneFullEncode(const Case& c) {
    const std::string clip = joinPath(srcDir, "clip.mkv");
    std::vector<std::string> args = {
        "-hide_banner", "-loglevel", "error", "-y",    "-f", "lavfi",
        "-i",           c.picture,   "-f",    "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
        "-t",           "11"};
    args.insert(args.end(), c.make.begin(), c.make.end());
    args.insert(args.end(), {"-c:a", "pcm_s16le", clip});
    bool ok = false;
    const std::string made = runTool("ffmpeg", args, &ok);
    ASSERT_TRUE(ok) << made;

    Options o;
    o.TargetBytes = c.target;
    o.OutDir = outDir;
    o.Label = "seg";
    o.Method = JobMethod::Segmented;
    const auto r = compress(engine(), Context{}, clip, o);
    ASSERT_TRUE(r) << r.error().message << "\n" << log.text();
    EXPECT_LE(r->Size, o.TargetBytes);
    EXPECT_EQ(r->Plan.OutFPS > 0, c.reducedRate) << r->Plan.OutFPS;
    EXPECT_EQ(r->Plan.Filters.find("bwdif") != std::string::npos, c.interlaced);
    const auto segmentLine = logLines("segments: ");
    ASSERT_EQ(segmentLine.size(), 1u);
    EXPECT_EQ(segmentLine[0].find("segments: 1 "), std::string::npos)
        << "one segment shows nothing: " << segmentLine[0];

    // One full encode with the same plan.
    const auto info = Probe(engine(), Context{}, clip);
    ASSERT_TRUE(info) << info.error().message;
    const std::string whole = joinPath(outDir, "whole.mp4");
    const Status ran = run(engine(), Context{}, info->Duration,
                           attemptArgs(commonPrefix(*info, r->Plan, clip), *info, r->Plan,
                                       r->Plan.VideoBitrate, whole),
                           log, [](double) {});
    ASSERT_TRUE(ran) << ran.error().message;

    const Facts joined = facts(r->Path);
    const Facts full = facts(whole);
    const double frame = 1 / (r->Plan.OutFPS > 0 ? r->Plan.OutFPS : info->FPS);
    EXPECT_GT(full.frames, 0);
    EXPECT_EQ(joined.frames, full.frames);
    EXPECT_NEAR(joined.videoDuration, full.videoDuration, frame);
    EXPECT_NEAR(joined.videoStart, full.videoStart, frame);
    ASSERT_TRUE(joined.hasAudio);
    EXPECT_NEAR(joined.audioStart - joined.videoStart, full.audioStart - full.videoStart, frame);

    std::string errors;
    runTool("ffmpeg", {"-v", "error", "-i", r->Path, "-f", "null", "-"}, &ok, &errors);
    EXPECT_TRUE(ok);
    EXPECT_EQ(errors, "");
    expectNothingLeft();
  }
};

TEST_F(SegmentedRealEngine, ConstantRate) {
  expectLikeOneFullEncode({"constant rate",
                           {"-c:v", "mpeg4", "-q:v", "3"},
                           "testsrc2=size=160x120:rate=10",
                           60000,
                           false,
                           false});
}

TEST_F(SegmentedRealEngine, FrameRateReduced) {
  // 320×240 at 30 fps with about 45,000 bit/s: the plan lowers the rate to 25.
  expectLikeOneFullEncode({"frame rate reduced",
                           {"-c:v", "mpeg4", "-q:v", "3"},
                           "testsrc2=size=320x240:rate=30",
                           66000,
                           true,
                           false});
}

TEST_F(SegmentedRealEngine, Interlaced) {
  expectLikeOneFullEncode({"interlaced",
                           {"-vf", "tinterlace=mode=merge", "-c:v", "mpeg2video", "-flags",
                            "+ilme+ildct", "-top", "1", "-q:v", "3"},
                           "testsrc2=size=160x120:rate=50",
                           120000,
                           false,
                           true});
}

TEST_F(SegmentedRealEngine, VariableFrameRate) {
  // Every frame for 4 s, then every third: timestamps with gaps.
  expectLikeOneFullEncode({"variable frame rate",
                           {"-vf", "select='lt(n\\,100)+not(mod(n\\,3))'", "-fps_mode", "vfr",
                            "-c:v", "mpeg4", "-q:v", "3"},
                           "testsrc2=size=160x120:rate=25",
                           100000,
                           false,
                           false});
}

} // namespace
} // namespace brevona
