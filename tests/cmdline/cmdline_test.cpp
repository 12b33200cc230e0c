// The encoder's argument lists, element by element.

#include "engine/cmdline.h"
#include "tests/ci_required.h"
#include "tests/plan/sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>

namespace brevona {
namespace {

using testing::Codec;
using testing::plainPlan;

// At 25 frames per second this source gives the keyframe intervals expected further down: 125 for
// AV1 and 50 for the other encoders.
MediaInfo source() {
  return testing::source(1920, 1080, 25, 120);
}

// The three plans differ in codec alone, with the same size and bitrates, so differing argument
// lists come from the choice of encoder.
Plan av1Plan() {
  return plainPlan(Codec::AV1, 1280, 720, 1165208, 96000);
}
Plan hevcPlan() {
  return plainPlan(Codec::HEVC, 1280, 720, 1165208, 96000);
}
Plan h264Plan() {
  return plainPlan(Codec::H264, 1280, 720, 1165208, 96000);
}

// The list stops at "-vf" because the filter text that follows depends on the plan and the colour
// tags. "0:0" is the source's video index 0. The path has a space on purpose: it must stay one
// element, with no quoting.
const Args kBase = {"-hide_banner", "-nostdin",  "-y",     "-loglevel", "error",
                    "-nostats",     "-progress", "pipe:1", "-i",        "/v/a b.mkv",
                    "-map",         "0:0",       "-vf"};

// Joins the lists in the order given and leaves their elements alone, so a single text has to be
// wrapped in braces as a list of one.
Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The interval is five seconds of frames for AV1 and two for the others, rounded, and at least 24
// and 12. An OutFPS of 0 means the source's rate. So 12.5 x 5 = 62.5 gives 63, while 4 x 5 = 20 is
// raised to 24 and 4 x 2 = 8 to 12.
TEST(KeyframeInterval, Table) {
  struct Case {
    const char* name;
    double fps;
    double outFps;
    std::int64_t av1;
    std::int64_t other;
  };
  const Case cases[] = {
      {"29.97 source, no rate change", 30000.0 / 1001, 0, 150, 60},
      {"OutFPS 12.5 goes half away", 25, 12.5, 63, 25},
      {"4 fps raised to the minimums", 4, 0, 24, 12},
      {"OutFPS wins over the source's rate", 60, 12, 60, 24},
  };
  for (const auto& c : cases) {
    MediaInfo m = source();
    m.FPS = c.fps;
    Plan av1 = av1Plan();
    av1.OutFPS = c.outFps;
    Plan hevc = hevcPlan();
    hevc.OutFPS = c.outFps;
    Plan h264 = h264Plan();
    h264.OutFPS = c.outFps;
    EXPECT_EQ(keyframeInterval(m, av1), c.av1) << c.name;
    EXPECT_EQ(keyframeInterval(m, hevc), c.other) << c.name;
    EXPECT_EQ(keyframeInterval(m, h264), c.other) << c.name;
  }
}

// The expected list is the fixed start, the filter text, the encoder's options and last the colour
// range. The source reports no primaries, transfer or matrix, so no other colour option appears.
TEST(CommonPrefix, VideoEncoderByPlan) {
  MediaInfo m = source();
  struct Case {
    const char* name;
    Plan plan;
    Args encoder;
  };
  // HEVCHW must not change the list: this plan expects the same libx265 options as the plain H.265
  // one.
  Plan hw = hevcPlan();
  hw.HEVCHW = true;
  Plan both = av1Plan();
  both.HEVC = true; // AV1 is looked at first
  const Case cases[] = {
      {"AV1",
       av1Plan(),
       {"-c:v", "libsvtav1", "-preset", "7", "-g", "125", "-svtav1-params",
        "tune=0:enable-overlays=1:scd=1:lp=1"}},
      {"AV1 before HEVC",
       both,
       {"-c:v", "libsvtav1", "-preset", "7", "-g", "125", "-svtav1-params",
        "tune=0:enable-overlays=1:scd=1:lp=1"}},
      {"H.265",
       hevcPlan(),
       {"-c:v", "libx265", "-preset", "medium", "-x265-params", "log-level=error", "-g", "50",
        "-tag:v", "hvc1"}},
      {"H.265 with hw 1",
       hw,
       {"-c:v", "libx265", "-preset", "medium", "-x265-params", "log-level=error", "-g", "50",
        "-tag:v", "hvc1"}},
      {"H.264", h264Plan(), {"-c:v", "libx264", "-preset", "medium", "-g", "50"}},
  };
  for (const auto& c : cases) {
    const Args want = concat({kBase, {c.plan.Filters}, c.encoder, {"-color_range", "tv"}});
    EXPECT_EQ(commonPrefix(m, c.plan, "/v/a b.mkv"), want) << c.name;
  }
}

TEST(CommonPrefix, ColourPairs) {
  // `frames`: what the filter chain gets appended, so that engines that write the frames' own
  // primaries and transfer (and pass over the output options) write the same tags.
  struct Case {
    const char* name;
    const char* prim;
    const char* trc;
    const char* space;
    const char* range;
    Args colour;
    const char* frames;
  };
  // The option and the filter can spell one transfer differently: bt470bg is gamma28 in -color_trc
  // but stays bt470bg in setparams, and bt470m is gamma22 there. For a gbr matrix the -colorspace
  // option is left out and the filter sets colorspace=unknown instead. With no known primaries or
  // transfer and no such matrix, nothing is added to the filter.
  const Case cases[] = {
      {"all known, in fixed order",
       "bt709",
       "smpte2084",
       "bt2020nc",
       "tv",
       {"-color_primaries", "bt709", "-color_trc", "smpte2084", "-colorspace", "bt2020nc",
        "-color_range", "tv"},
       ",setparams=color_primaries=bt709:color_trc=smpte2084"},
      {"unknown, empty and reserved are skipped",
       "unknown",
       "",
       "reserved",
       "tv",
       {"-color_range", "tv"},
       ""},
      {"a full-range source gets tv too", "", "", "", "pc", {"-color_range", "tv"}, ""},
      {"values passed as reported",
       "bt470bg",
       "unknown",
       "smpte170m",
       "",
       {"-color_primaries", "bt470bg", "-colorspace", "smpte170m", "-color_range", "tv"},
       ",setparams=color_primaries=bt470bg"},
      {"a transfer alone",
       "reserved",
       "arib-std-b67",
       "",
       "tv",
       {"-color_trc", "arib-std-b67", "-color_range", "tv"},
       ",setparams=color_trc=arib-std-b67"},
      {"transfer names the encoder's option spells otherwise (PAL, NTSC tapes); the filter takes "
       "the analyser's",
       "bt470bg",
       "bt470bg",
       "bt470bg",
       "tv",
       {"-color_primaries", "bt470bg", "-color_trc", "gamma28", "-colorspace", "bt470bg",
        "-color_range", "tv"},
       ",setparams=color_primaries=bt470bg:color_trc=bt470bg"},
      {"bt470m transfer; an RGB matrix is not passed: the output is YUV",
       "bt470m",
       "bt470m",
       "gbr",
       "tv",
       {"-color_primaries", "bt470m", "-color_trc", "gamma22", "-color_range", "tv"},
       ",setparams=color_primaries=bt470m:color_trc=bt470m:colorspace=unknown"},
  };
  for (const auto& c : cases) {
    MediaInfo m = source();
    m.ColorPrim = c.prim;
    m.ColorTrc = c.trc;
    m.ColorSpace = c.space;
    m.ColorRange = c.range;
    const Args got = commonPrefix(m, h264Plan(), "/v/a b.mkv");
    // The colour options end the list, so the last elements, as many as the case expects, are cut
    // off and compared.
    const Args tail(got.end() - static_cast<std::ptrdiff_t>(c.colour.size()), got.end());
    EXPECT_EQ(tail, c.colour) << c.name;
    // The tail alone would not show an extra option in front of it, so the length is checked too:
    // the fixed start, one filter text, six H.264 encoder elements and the colour options.
    EXPECT_EQ(got.size(), kBase.size() + 1 + 6 + c.colour.size()) << c.name;
    EXPECT_EQ(got[kBase.size()], h264Plan().Filters + c.frames) << c.name;
  }
}

// The video index 3 must show up as "0:3". The primaries are set to bt709 to prove that this short
// test encode carries neither colour options nor a setparams filter, unlike commonPrefix.
TEST(HevcTestArgs, TwentyThreeElementsWithoutGopOrTag) {
  MediaInfo m = source();
  m.VideoIndex = 3;
  m.ColorPrim = "bt709";
  // Both values of `hw` must give the same list.
  for (const char* hw : {"0", "1"}) {
    const Args want = {"-hide_banner",
                       "-nostdin",
                       "-y",
                       "-loglevel",
                       "error",
                       "-t",
                       "1",
                       "-i",
                       "/v/a b.mkv",
                       "-map",
                       "0:3",
                       "-vf",
                       hevcPlan().Filters,
                       "-c:v",
                       "libx265",
                       "-preset",
                       "medium",
                       "-x265-params",
                       "log-level=error",
                       "-b:v",
                       "1165208",
                       "-an",
                       "/tmp/t/Brevona-hevctest-42.mp4"};
    const Args got =
        hevcTestArgs(m, hevcPlan(), "/v/a b.mkv", hw, "/tmp/t/Brevona-hevctest-42.mp4");
    EXPECT_EQ(got, want) << hw;
    EXPECT_EQ(got.size(), 23u);
  }
}

// As options in front of "-i", -ss and -t apply to the input: ffmpeg seeks in the source and reads
// only that stretch, here 10 seconds from 13.5. Placed after it, they would act on the output, and
// everything before the start would be decoded first.
TEST(SampleArgs, SeekBeforeInputAndNothingElseMoves) {
  const MediaInfo m = source();
  const Args prefix = commonPrefix(m, av1Plan(), "/v/a b.mkv");
  const Args got = sampleArgs(prefix, 13.5, 10, 800000, "/j/sample2.mp4");
  // The expected list is built by cutting the prefix at "-i", so the test holds however many
  // elements come before or after it.
  const auto input = std::find(prefix.begin(), prefix.end(), "-i") - prefix.begin();
  const Args want = concat({Args(prefix.begin(), prefix.begin() + input),
                            {"-ss", "13.50", "-t", "10.0"},
                            Args(prefix.begin() + input, prefix.end()),
                            {"-b:v", "800000", "-an", "/j/sample2.mp4"}});
  EXPECT_EQ(got, want);
}

// The start has two decimals and the length one, so 1234.5678 becomes "1234.57" and 6 becomes
// "6.0".
TEST(SampleArgs, NumberFormats) {
  struct Case {
    double start;
    double length;
    const char* ss;
    const char* t;
  };
  const Case cases[] = {{54.9, 10, "54.90", "10.0"},
                        {0, 6, "0.00", "6.0"},
                        {9.15, 6, "9.15", "6.0"},
                        {1234.5678, 10, "1234.57", "10.0"}};
  // A decimal-comma locale must not leak into the arguments.
  const char* old = brevona::testing::setGermanLocale(LC_NUMERIC);
  // Where the locale is missing, the cases still run under the current one, so the number of
  // digits is checked but not the decimal point.
  if (old == nullptr) brevona::testing::missingInCi("de_DE.UTF-8 is not installed");
  for (const auto& c : cases) {
    // A prefix of just "-i" and a name is enough, because the seek options go in directly before
    // "-i", even when it comes first.
    const Args got = sampleArgs({"-i", "x"}, c.start, c.length, 1, "s");
    EXPECT_EQ(got, (Args{"-ss", c.ss, "-t", c.t, "-i", "x", "-b:v", "1", "-an", "s"})) << c.ss;
  }
  if (old) std::setlocale(LC_NUMERIC, "C"); // tests otherwise run in the C locale
}

// The channel count follows the plan and not the source: six channels become "-ac 2", and a mono
// plan gives "-ac 1" even for a stereo source. Without audio, "-an" stands in place of the whole
// audio group.
TEST(AttemptArgs, AudioByPlan) {
  struct Case {
    const char* name;
    bool hasAudio;
    std::int64_t chans;
    bool mono;
    Args audio;
  };
  const Case cases[] = {
      {"no audio", false, 0, false, {"-an"}},
      {"5.1 mixed down to stereo",
       true,
       6,
       false,
       {"-map", "0:1", "-b:a", "96000", "-c:a", "libopus", "-ar", "48000", "-ac", "2"}},
      {"mono plan",
       true,
       2,
       true,
       {"-map", "0:1", "-b:a", "96000", "-c:a", "libopus", "-ar", "48000", "-ac", "1"}},
  };
  for (const auto& c : cases) {
    MediaInfo m = source();
    m.HasAudio = c.hasAudio;
    m.AudioChans = c.chans;
    // Index 1 is what "-map 0:1" names in the expected list. The -1 for a source without audio
    // must not reach the arguments.
    m.AudioIndex = c.hasAudio ? 1 : -1;
    Plan p = av1Plan();
    p.MonoAudio = c.mono;
    p.AudioBitrate = c.hasAudio ? 96000 : 0;
    const Args prefix = commonPrefix(m, p, "/v/a b.mkv");
    // The order is fixed: prefix, video bitrate, audio, then the container options and the output
    // path. The bitrate is the one passed to attemptArgs, 901234, and not the plan's 1165208.
    const Args want = concat({prefix,
                              {"-b:v", "901234"},
                              c.audio,
                              {"-map_metadata", "0", "-map_chapters", "-1", "-movflags",
                               "+faststart+write_colr", "/j/result.mp4"}});
    EXPECT_EQ(attemptArgs(prefix, m, p, 901234, "/j/result.mp4"), want) << c.name;
  }
}

} // namespace
} // namespace brevona
