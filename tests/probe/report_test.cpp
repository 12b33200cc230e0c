// The analyser's report, read from hand-written JSON: every rule of the condensing, one table each.
#include "engine/probe.h"

#include "common/strconv.h"
#include "i18n/catalog.h"
#include "tests/process/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace brevona {
namespace {

using nlohmann::json;

// Builds reports from one healthy video stream, changes a few fields for each case and checks what
// parseProbeReport makes of them. Most tables go through withVideo(), which patches the stream and
// adds an audio stream; those about stream choice, duration and size put their own reports
// together with report(). After the single rules come wrong types, broken texts and random damage,
// where a readable error is as good as a record. The last tests cover the number readers
// parseRate, parseInt and parseFloat on their own.
json videoStream(int index = 0) {
  return {{"index", index},
          {"codec_type", "video"},
          {"codec_name", "h264"},
          {"width", 1920},
          {"height", 1080},
          {"sample_aspect_ratio", "1:1"},
          {"pix_fmt", "yuv420p"},
          {"color_range", "tv"},
          {"color_space", "bt709"},
          {"color_primaries", "bt709"},
          {"color_transfer", "bt709"},
          {"field_order", "progressive"},
          {"avg_frame_rate", "25/1"},
          {"r_frame_rate", "25/1"},
          {"duration", "9.5"},
          {"disposition", {{"default", 1}, {"attached_pic", 0}}},
          {"tags", {{"language", "und"}, {"handler_name", "VideoHandler"}}}};
}

json audioStream(int index, int channels) {
  return {{"index", index},       {"codec_type", "audio"},  {"codec_name", "aac"},
          {"channels", channels}, {"sample_rate", "48000"}, {"disposition", {{"attached_pic", 0}}}};
}

// The format lasts 10 s and the stream 9.5 s, so a test can tell which of the two was used. There
// is no format name, which the parser accepts.
json report(json streams) {
  return {{"streams", std::move(streams)},
          {"format", {{"filename", "x.mp4"}, {"duration", "10.000000"}, {"size", "123456"}}}};
}

// A report with one video stream, changed by `patch` (RFC 7386: null removes a key).
Expected<MediaInfo> withVideo(const json& patch) {
  json v = videoStream();
  // Objects are merged key by key, so a patch to "tags" keeps the language, but arrays are
  // replaced as a whole.
  v.merge_patch(patch);
  return parseProbeReport(report({v, audioStream(1, 2)}).dump(), "");
}

json displayMatrix(double rotation) {
  return {{"side_data_type", "Display Matrix"}, {"displaymatrix", "..."}, {"rotation", rotation}};
}

// The message with an empty cause. A real one must start with this and be longer, which shows that
// a cause was added.
std::string badProbePrefix() {
  return T("e_badprobe", makeError(""));
}

TEST(ProbeReportTest, DisplaySizeFromAspectRatioAndRotation) {
  struct Case {
    // Turns the picture where the rounded angle is an odd multiple of 90: 450 turns it, 180
    // doesn't. Of several matrices the last one counts, and other side data is ignored. A rotate
    // tag overrides the matrix even when it can't be read, as "sideways" then means no rotation.
    json patch;
    // The aspect ratio stretches the width before the rotation swaps the sides: 1920 * 4 / 3 =
    // 2560, turned to 1080x2560. For 720 at 32:27 the result is 853.3, so 853. A ratio with a
    // zero, a negative part or another shape counts as 1:1.
    std::int64_t width, height;
  } cases[] = {
      {json::object(), 1920, 1080},
      {{{"side_data_list", {displayMatrix(-90)}}}, 1080, 1920},
      {{{"side_data_list", {displayMatrix(90)}}}, 1080, 1920},
      {{{"side_data_list", {displayMatrix(270)}}}, 1080, 1920},
      {{{"side_data_list", {displayMatrix(-270)}}}, 1080, 1920},
      {{{"side_data_list", {displayMatrix(450)}}}, 1080, 1920},
      {{{"side_data_list", {displayMatrix(180)}}}, 1920, 1080},
      {{{"side_data_list", {displayMatrix(89.5)}}}, 1080, 1920},                 // rounds to 90
      {{{"side_data_list", {displayMatrix(90.5)}}}, 1920, 1080},                 // rounds to 91
      {{{"side_data_list", {displayMatrix(90), displayMatrix(0)}}}, 1920, 1080}, // the last one
      {{{"side_data_list", {{{"side_data_type", "Stereo 3D"}, {"rotation", 90}}}}}, 1920, 1080},
      {{{"tags", {{"rotate", "90"}}}, {"side_data_list", {displayMatrix(0)}}}, 1080, 1920},
      {{{"tags", {{"rotate", "0"}}}, {"side_data_list", {displayMatrix(90)}}}, 1920, 1080},
      {{{"tags", {{"rotate", "sideways"}}}, {"side_data_list", {displayMatrix(90)}}}, 1920, 1080},
      {{{"tags", {{"rotate", "-90"}}}}, 1080, 1920},
      {{{"width", 1440}, {"sample_aspect_ratio", "4:3"}}, 1920, 1080},
      {{{"width", 720}, {"height", 480}, {"sample_aspect_ratio", "32:27"}}, 853, 480},
      {{{"sample_aspect_ratio", "0:1"}}, 1920, 1080},
      {{{"sample_aspect_ratio", "N/A"}}, 1920, 1080},
      {{{"sample_aspect_ratio", "4:0"}}, 1920, 1080},
      {{{"sample_aspect_ratio", "-4:3"}}, 1920, 1080},
      {{{"sample_aspect_ratio", "4:3:1"}}, 1920, 1080},
      {{{"sample_aspect_ratio", "4/3"}}, 1920, 1080},
      {{{"sample_aspect_ratio", "1:2"}}, 960, 1080},
      {{{"sample_aspect_ratio", "4:3"}, {"side_data_list", {displayMatrix(90)}}}, 1080, 2560},
  };
  for (const auto& c : cases) {
    const auto info = withVideo(c.patch);
    ASSERT_TRUE(info) << c.patch.dump() << info.error().message;
    EXPECT_EQ(info->Width, c.width) << c.patch.dump();
    EXPECT_EQ(info->Height, c.height) << c.patch.dump();
  }
}

TEST(ProbeReportTest, FrameRateFallbacks) {
  // A stated rate above 240 is a container's time base: the rate is then measured, and marked
  // so that the encoder is given it. The format lasts 10 s.
  struct Case {
    // Tried first. Zero, negative, infinite or unreadable values pass the choice on to `r`;
    // "1e308/1e-308" overflows and is dropped in the same way.
    const char* avg;
    const char* r;
    // Used when no stated rate is believable: 250 frames over 10 s give 25. But 2500000 frames
    // would give 250000, again above 240, so the usual 30 is taken.
    const char* frames; // nb_frames, or nothing
    double fps;
    // True as soon as either stated rate is above 240, even if the other one is good and gets
    // used, as with "25/1" beside "1000/1". 240 itself is still believed. Having no rate at all
    // gives 30 without the mark.
    bool measured;
  } cases[] = {
      {"30000/1001", "0/0", nullptr, 30000.0 / 1001, false},
      {"0/0", "25/1", nullptr, 25, false},
      {"0/0", "0/0", nullptr, 30, false},
      {"241/1", "0/0", nullptr, 30, true},
      {"240/1", "0/0", nullptr, 240, false},
      {"-25/1", "24", nullptr, 24, false},
      {"N/A", "50/2", nullptr, 25, false},
      {"inf", "24/1", nullptr, 24, false},
      {"nan", "24/1", nullptr, 24, false},
      {"1e308/1e-308", "", nullptr, 30, false},
      {"1000/1", "300/1", nullptr, 30, true},
      {"1000/1", "1000/1", "250", 25, true}, // frames over the duration
      {"0/0", "1000/1", "300", 30, true},
      {"0/0", "1000/1", "2500000", 30, true}, // the count is no better
      {"25/1", "1000/1", nullptr, 25, true},  // the average is the pictures' own rate
      {"1000/1", "25/1", "250", 25, true},
  };
  for (const auto& c : cases) {
    nlohmann::json patch = {{"avg_frame_rate", c.avg}, {"r_frame_rate", c.r}};
    // The base stream has no nb_frames, so leaving the key out tests a report without a count.
    if (c.frames) patch["nb_frames"] = c.frames;
    const auto info = withVideo(patch);
    ASSERT_TRUE(info);
    EXPECT_DOUBLE_EQ(info->FPS, c.fps) << c.avg << " " << c.r;
    EXPECT_EQ(info->RateMeasured, c.measured) << c.avg << " " << c.r;
  }
}

TEST(ProbeReportTest, ColourInterlacingAndHdr) {
  struct Case {
    // Both come from exact text comparison: "TT" in capitals is not interlaced, and "smpte2084 "
    // with a trailing blank is not HDR.
    json patch;
    bool interlaced, hdr;
  } cases[] = {
      {{{"field_order", "progressive"}}, false, false},
      {{{"field_order", "tt"}}, true, false},
      {{{"field_order", "bb"}}, true, false},
      {{{"field_order", "tb"}}, true, false},
      {{{"field_order", "bt"}}, true, false},
      {{{"field_order", "TT"}}, false, false},
      {{{"field_order", "unknown"}}, false, false},
      {{{"color_transfer", "arib-std-b67"}}, false, true},
      {{{"color_transfer", "smpte2084"}}, false, true},
      {{{"color_transfer", "bt709"}}, false, false},
      {{{"color_transfer", "smpte2084 "}}, false, false},
  };
  for (const auto& c : cases) {
    const auto info = withVideo(c.patch);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Interlaced, c.interlaced) << c.patch.dump();
    EXPECT_EQ(info->HDR, c.hdr) << c.patch.dump();
  }
  // Five different values, so a mix-up between the fields would show. In the base stream three of
  // them are all bt709, which would hide it.
  const auto full = withVideo({{"pix_fmt", "yuvj420p"},
                               {"color_range", "pc"},
                               {"color_space", "bt470bg"},
                               {"color_primaries", "bt2020"},
                               {"color_transfer", "smpte2084"}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->PixFmt, "yuvj420p");
  EXPECT_EQ(full->ColorRange, "pc");
  EXPECT_EQ(full->ColorSpace, "bt470bg");
  EXPECT_EQ(full->ColorPrim, "bt2020");
  EXPECT_EQ(full->ColorTrc, "smpte2084");
}

TEST(ProbeReportTest, StandardDefinitionDVWithoutAFieldOrderIsBottomFieldFirst) {
  struct Case {
    const char* codec;
    std::int64_t height;
    // An order that is stated wins over the DV rule: "tt" is interlaced with the top field first,
    // and "progressive" is not interlaced at all.
    const char* order; // field_order, or nothing
    // The rule fills in only for dvvideo at 480 or 576 lines without a known order. The same codec
    // at 1080 and another codec at 576 both stay progressive.
    bool interlaced, bottomFirst;
  } cases[] = {
      {"dvvideo", 576, "unknown", true, true},    {"dvvideo", 480, nullptr, true, true},
      {"dvvideo", 576, "tt", true, false},        {"dvvideo", 576, "progressive", false, false},
      {"dvvideo", 1080, "unknown", false, false}, {"mpeg2video", 576, "unknown", false, false},
  };
  for (const auto& c : cases) {
    nlohmann::json patch = {{"codec_name", c.codec}, {"width", 720}, {"height", c.height}};
    // A null in the patch deletes field_order from the stream, which is a different case from the
    // text "unknown".
    patch["field_order"] = c.order ? nlohmann::json(c.order) : nlohmann::json(nullptr);
    const auto info = withVideo(patch);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Interlaced, c.interlaced) << c.codec << " " << c.height;
    EXPECT_EQ(info->BottomFirst, c.bottomFirst) << c.codec << " " << c.height;
  }
}

TEST(ProbeReportTest, StreamChoice) {
  // Cover art is a video stream by type; only the attached_pic flag sets it apart, so it must be
  // passed over although it comes first.
  json cover = videoStream(0);
  cover["codec_name"] = "mjpeg";
  cover["disposition"]["attached_pic"] = 1;
  json second = videoStream(1);
  second["codec_name"] = "hevc";
  json subtitle = {{"index", 0}, {"codec_type", "subtitle"}, {"codec_name", "mov_text"}};
  // The type is compared exactly: "Video" with a capital is no video stream, and the next one is
  // taken.
  json upper = videoStream(0);
  upper["codec_type"] = "Video";
  json oddFlag = videoStream(0);
  oddFlag["disposition"]["attached_pic"] = 2;

  struct Case {
    json streams;
    // The stream's own "index" field and not its place in the list: a null entry followed by
    // stream 3 gives 3. The first audio stream is taken even when a later one has more channels,
    // and -1 with 0 channels means none.
    std::int64_t video, audio, channels;
    std::string codec;
  } cases[] = {
      {{cover, second, audioStream(2, 6)}, 1, 2, 6, "hevc"},
      {{audioStream(0, 1), videoStream(1), audioStream(2, 2)}, 1, 0, 1, "h264"},
      {{videoStream(0), second}, 0, -1, 0, "h264"},
      {{subtitle, upper, second}, 1, -1, 0, "hevc"},
      {{oddFlag}, 0, -1, 0, "h264"}, // only exactly 1 marks cover art
      {{nullptr, videoStream(3)}, 3, -1, 0, "h264"},
  };
  for (const auto& c : cases) {
    const auto info = parseProbeReport(report(c.streams).dump(), "");
    ASSERT_TRUE(info) << c.streams.dump();
    EXPECT_EQ(info->VideoIndex, c.video) << c.streams.dump();
    EXPECT_EQ(info->VideoCodec, c.codec);
    EXPECT_EQ(info->AudioIndex, c.audio);
    EXPECT_EQ(info->HasAudio, c.audio >= 0);
    EXPECT_EQ(info->AudioChans, c.channels);
  }
}

TEST(ProbeReportTest, DurationAndTheFailuresInOrder) {
  json cover = videoStream(0);
  cover["disposition"]["attached_pic"] = 1;
  json noDuration = videoStream(0);
  noDuration.erase("duration");
  json zeroWidth = videoStream(0);
  zeroWidth["width"] = 0;
  json negativeHeight = videoStream(0);
  negativeHeight["height"] = -1080;
  json hugeSar = videoStream(0);
  // Multiplied by the width of 1920 this ratio is far beyond 64 bits. The stream then counts as
  // having no usable size, like one with a width of 0.
  hugeSar["sample_aspect_ratio"] = "9223372036854775807:1";

  struct Case {
    json streams;
    // The format's duration is used when it is finite and above zero; otherwise the stream's 9.5
    // steps in. Without either one the report fails.
    json formatDuration;
    std::string error; // empty: a record with `duration`
    double duration;
  } cases[] = {
      {{videoStream(0)}, "N/A", "", 9.5},
      {{videoStream(0)}, nullptr, "", 9.5},
      {{videoStream(0)}, "0.000000", "", 9.5},
      {{videoStream(0)}, "12.25", "", 12.25},
      {{videoStream(0)}, "inf", "", 9.5},
      {{videoStream(0)}, "NaN", "", 9.5},
      {{noDuration}, "N/A", T("e_nodur"), 0},
      {{cover}, "10", T("e_novideo"), 0},
      {{cover}, "N/A", T("e_novideo"), 0}, // no video is told before no duration
      {{audioStream(0, 2)}, "10", T("e_novideo"), 0},
      {json::array(), "10", T("e_novideo"), 0},
      {{zeroWidth}, "10", T("e_novideo"), 0},
      {{negativeHeight}, "10", T("e_novideo"), 0},
      {{hugeSar}, "10", T("e_novideo"), 0},
  };
  for (const auto& c : cases) {
    json r = report(c.streams);
    // Assigned directly and not patched, so a null stays in the report as a key with a null value.
    r["format"]["duration"] = c.formatDuration;
    const auto info = parseProbeReport(r.dump(), "");
    if (c.error.empty()) {
      ASSERT_TRUE(info) << r.dump();
      EXPECT_DOUBLE_EQ(info->Duration, c.duration) << r.dump();
    } else {
      ASSERT_FALSE(info) << r.dump();
      EXPECT_EQ(info.error().message, c.error) << r.dump();
    }
  }
  // A bare null reads as an empty report and fails for want of a video. Other values that are no
  // object, such as "[]" or "5", count as unreadable in a later test.
  const auto nothing = parseProbeReport("null", "");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message, T("e_novideo"));
}

TEST(ProbeReportTest, SizeFallsBackToTheFileOnDisk) {
  testing::TempDir dir;
  const std::string file = dir.file("clip.mp4");
  // 4321 bytes, a size that can't be mistaken for the 123456 of the base report.
  testing::writeFile(file, std::string(4321, 'v'));
  struct Case {
    json size;
    std::string path;
    // A positive whole number in the report is taken as it stands. Otherwise the file is measured,
    // and if that fails too, the report's own number stays: "-5" with a missing file gives -5, no
    // number gives 0. A directory has no size to offer.
    std::int64_t want;
  } cases[] = {
      {"123456", file, 123456},     {nullptr, file, 4321},
      {"N/A", file, 4321},          {"-5", file, 4321},
      {"12.5", file, 4321},         {nullptr, dir.file("gone"), 0},
      {"-5", dir.file("gone"), -5}, {nullptr, dir.path().string(), 0},
  };
  for (const auto& c : cases) {
    json r = report({videoStream(0)});
    r["format"]["size"] = c.size;
    const auto info = parseProbeReport(r.dump(), c.path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Size, c.want) << c.size.dump() << " " << c.path;
  }
}

TEST(ProbeReportTest, NullAndUnknownKeysAreHarmless) {
  // Keys the parser doesn't know may hold values of any shape. The null inside side_data_list
  // stays in place, since the patch replaces that array whole, and such an entry is skipped.
  const json patches[] = {
      {{"tags", nullptr}},
      {{"disposition", {{"attached_pic", nullptr}}}},
      {{"side_data_list", {nullptr, displayMatrix(0)}}},
      {{"tags", {{"rotate", nullptr}}}}, // present but empty: reads as 0
      {{"unknown", {{"deep", {1, 2.5, "x"}}}}, {"coded_width", 1.5}},
      {{"codec_name", nullptr}, {"pix_fmt", nullptr}},
  };
  for (const auto& p : patches) {
    const auto info = withVideo(p);
    ASSERT_TRUE(info) << p.dump() << info.error().message;
    EXPECT_EQ(info->Width, 1920) << p.dump();
  }
}

TEST(ProbeReportTest, WrongTypesMakeTheReportUnreadable) {
  // The types are strict even where a value would convert: 1920.0 and "1920" are refused as a
  // width, as is a number too large for a signed 64-bit integer. Fields with no effect on the
  // result, such as the language tag or the default flag, are checked as well.
  const json patches[] = {
      {{"width", 1.5}},
      {{"width", 1920.0}},
      {{"width", "1920"}},
      {{"height", true}},
      {{"width", 18446744073709551615u}},
      {{"index", json::array()}},
      {{"codec_type", 1}},
      {{"duration", 9.5}},
      {{"channels", "2"}},
      {{"tags", "rotate=90"}},
      {{"tags", {{"rotate", 90}}}},
      {{"tags", {{"language", 1}}}},
      {{"disposition", json::array()}},
      {{"disposition", {{"attached_pic", "1"}}}},
      {{"disposition", {{"default", 1.5}}}},
      {{"side_data_list", json::object()}},
      {{"side_data_list", {5}}},
      {{"side_data_list", {{{"side_data_type", "Display Matrix"}, {"rotation", "90"}}}}},
      {{"side_data_list", {{{"side_data_type", 7}}}}},
  };
  for (const auto& p : patches) {
    const auto info = withVideo(p);
    ASSERT_FALSE(info) << p.dump();
    EXPECT_TRUE(info.error().message.starts_with(badProbePrefix())) << info.error().message;
    // Longer than the bare prefix, so the message also names a cause.
    EXPECT_GT(info.error().message.size(), badProbePrefix().size());
  }
  // Empty and cut-off texts, wrong outer types, numbers too large for a double, text after the
  // end, a trailing comma and bytes that aren't valid UTF-8. One bad spot makes the whole report
  // unreadable; nothing is taken from the good part.
  const char* texts[] = {
      "",
      "   ",
      "{",
      "[]",
      "5",
      "\"report\"",
      "{\"streams\":{}}",
      "{\"streams\":[1]}",
      "{\"format\":[]}",
      "{\"format\":{\"duration\":12}}",
      "{\"format\":{\"size\":123}}",
      "{\"streams\":[{\"width\":1e400}]}",
      "{\"streams\":[{\"side_data_list\":[{\"rotation\":1e400}]}]}",
      "{} trailing",
      "{\"a\":1,}",
      "\xff\xfe",
      "{\"streams\":[{\"codec_name\":\"\xc3\"}]}",
  };
  // Nested so deeply that reading or destroying it by recursion could exhaust the stack. The
  // nesting must end in an ordinary error, also under a tag that nobody reads and when the closing
  // brackets are missing.
  const std::string deep(200000, '[');
  const std::string deepTexts[] = {
      deep + std::string(200000, ']'),
      R"({"streams":[{"tags":{"x":)" + deep + std::string(200000, ']') + "}}]}",
      R"({"streams":[{"tags":{"x":)" + deep, // and cut off
  };
  for (const auto& t : deepTexts) {
    const auto info = parseProbeReport(t, "");
    ASSERT_FALSE(info);
    // Only the first 200 characters are shown on failure, as a message could quote the huge input.
    EXPECT_TRUE(info.error().message.starts_with(badProbePrefix()))
        << info.error().message.substr(0, 200);
  }
  for (const char* t : texts) {
    const auto info = parseProbeReport(t, "");
    ASSERT_FALSE(info) << t;
    EXPECT_TRUE(info.error().message.starts_with(badProbePrefix())) << info.error().message;
  }
}

// Random damage to a real-looking report: truncation, byte changes and values of another type.
// Whatever comes out is a record or an error with a text, never a crash or an exception.
TEST(ProbeReportTest, DamagedReportsNeverCrash) {
  json full = report({videoStream(0), audioStream(1, 2)});
  // The matrix and the rotate tag add nested values, so the damage can strike those paths too.
  full["streams"][0]["side_data_list"] = {displayMatrix(-90)};
  full["streams"][0]["tags"]["rotate"] = "90";
  const std::string text = full.dump(2);
  // Each JSON type is here, along with values at the edge: an integer beyond the signed range, a
  // huge float and empty containers.
  const json replacements[] = {nullptr,
                               1,
                               -1,
                               1.5,
                               "x",
                               "",
                               true,
                               json::array(),
                               json::object(),
                               {1, "a"},
                               {{"k", "v"}},
                               18446744073709551615u,
                               1e300};
  // The fixed seed makes a failure repeatable with the same standard library; another library may
  // draw different numbers from it.
  std::mt19937 rng(20240601);
  // Gives an index from 0 to n - 1. n must not be 0, as n - 1 would wrap around to the largest
  // size.
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };

  int records = 0, errors = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string input;
    // Three kinds of damage take turns, 1000 rounds each.
    switch (i % 3) {
    case 0:
      // The + 1 lets the cut fall after the last character, so an undamaged report is possible as
      // well as an empty one.
      input = text.substr(0, pick(text.size() + 1));
      break;
    case 1:
      input = text;
      // The three places may coincide, and a byte may be replaced by itself, so some of these
      // texts stay readable.
      for (int k = 0; k < 3; ++k)
        input[pick(input.size())] = static_cast<char>(pick(256));
      break;
    default: {
      // A fresh copy for each round, so that damage doesn't pile up and each input has one wrong
      // value.
      json doc = full;
      json& stream = doc["streams"][pick(2)];
      auto it = stream.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(pick(stream.size())));
      *it = replacements[pick(std::size(replacements))];
      input = doc.dump();
    }
    }
    // Declared outside the macro because the assignment happens inside it. The placeholder error
    // is overwritten by the result of the call.
    Expected<MediaInfo> info = fail("unset");
    ASSERT_NO_THROW(info = parseProbeReport(input, ""));
    if (info) {
      ++records;
      // What holds for a record whatever the damage: a positive size, and a duration and rate that
      // are finite and above zero. Code that divides by these relies on it.
      EXPECT_GT(info->Width, 0);
      EXPECT_GT(info->Height, 0);
      EXPECT_TRUE(std::isfinite(info->Duration) && info->Duration > 0);
      EXPECT_TRUE(std::isfinite(info->FPS) && info->FPS > 0);
    } else {
      ++errors;
      EXPECT_FALSE(info.error().message.empty());
    }
  }
  // If either tally stayed at 0, one branch of the checks would never have run.
  EXPECT_GT(records, 0);
  EXPECT_GT(errors, 0);
}

TEST(ParseRateTest, Table) {
  struct Case {
    const char* text;
    // 0 stands for no usable rate: wrong shape, a denominator that isn't positive, or an infinite
    // result. A negative numerator is passed through ("-50/2" is -25), so the caller must still
    // refuse rates below zero, as the fallback table expects for "-25/1".
    double want;
  } cases[] = {
      {"30000/1001", 30000.0 / 1001},
      {"25/1", 25},
      {"25", 25},
      {"0/0", 0},
      {"", 0},
      {"N/A", 0},
      {"24000/1001/5", 0}, // the denominator "1001/5" is no number
      {"/25", 0},
      {"25/", 0},
      {"50/-2", 0},
      {"-50/2", -25},
      {"12.5", 12.5},
      {"1e1/2", 5},
      {" 25", 0},
      {"25fps", 0},
      {"inf", 0},
      {"inf/1", 0},
      {"1/inf", 0},
      {"nan/1", 0},
      {"1e308/1e-308", 0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(parseRate(c.text), c.want) << c.text;
}

TEST(StrconvTest, IntegersAreWholeDecimalTexts) {
  constexpr auto none = std::optional<std::int64_t>();
  struct Case {
    const char* text;
    // An empty optional sets a text that is no number apart from "0". Both ends of the 64-bit
    // range are accepted and one step beyond either is refused instead of clamped. Blanks,
    // fractions and exponents are refused too, while a plus sign and leading zeros are allowed.
    std::optional<std::int64_t> want;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-3", -3},
      {"0012", 12},
      {"", none},
      {"+", none},
      {"-", none},
      {" 1", none},
      {"1 ", none},
      {"1.0", none},
      {"1e3", none},
      {"0x10", none},
      {"1_000", none},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", none},
      {"-9223372036854775809", none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseInt(c.text), c.want) << c.text;
}

TEST(StrconvTest, FloatsAreWholeDecimalTexts) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    // Too small and too large are treated differently: "1e-400" becomes 0, while "1e400" is
    // refused although the word "inf" is accepted. An exponent needs digits and a number at least
    // one digit beside the point.
    std::optional<double> want;
  } cases[] = {
      {"12.5", 12.5},
      {"-.5", -0.5},
      {"3.", 3},
      {"+1e3", 1000},
      {"1E-2", 0.01},
      {"007", 7},
      {"inf", inf},
      {"-Infinity", -inf},
      {"INF", inf},
      {"1e-400", 0},
      {"0e999999999999", 0},
      {"", {}},
      {".", {}},
      {"e5", {}},
      {"1e", {}},
      {"1e+", {}},
      {"0x1p3", {}},
      {"1_0", {}},
      {" 1", {}},
      {"1 ", {}},
      {"1e400", {}},
      {"N/A", {}},
      {"+nan", {}},
      {"nan(1)", {}},
      {"1,5", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseFloat(c.text), c.want) << c.text;
  // NaN is not equal to itself, so it can't stand in the table and is checked here.
  EXPECT_TRUE(std::isnan(*parseFloat("NaN")));
  // Turns the NaN and infinity that parseFloat lets through into 0, for callers that go on to
  // calculate with the result.
  EXPECT_EQ(parseFiniteOr0("NaN"), 0);
  EXPECT_EQ(parseFiniteOr0("-inf"), 0);
  EXPECT_EQ(parseFiniteOr0("2.5"), 2.5);
}

} // namespace
} // namespace brevona
