// Probe end to end: the real analyser on small clips that the tests make with the real encoder,
// and stand-in analysers for the failures the real one cannot produce on demand.
#include "engine/probe.h"
#include "engine/source_formats.h"

#include "common/process.h"
#include "i18n/catalog.h"
#include "tests/job/real_tools.h"
#include "tests/process/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace brevona {
namespace {

using testing::TempDir;

// Moves the "udta" box (which holds an mp4's cover art) in front of the first "trak" inside
// "moov". The analyser numbers streams in the order it meets them, so the cover becomes stream 0;
// the muxer alone always writes it last. Only boxes inside moov move, so no sample offset changes.
bool coverFirst(const std::string& path) {
  std::string d = testing::readFile(path);
  // Reads a big-endian 32-bit number. Each char goes through uint8_t first, since a signed char of
  // 0xFF would otherwise widen to 0xFFFFFFFF and spoil the other bytes. The bytes 00 00 01 2C give
  // 300. The caller must leave four bytes after `at`.
  const auto u32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(d[at])) << 24) |
           (std::uint32_t(std::uint8_t(d[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(d[at + 2])) << 8) | std::uint32_t(std::uint8_t(d[at + 3]));
  };
  struct Box {
    std::size_t at, size;
    std::string type;
  };
  // Lists the boxes that lie side by side in [from, to). A box starts with its size, which counts
  // the 8 header bytes too, and then its four-letter type, so adding the size leads to the next
  // one.
  const auto boxes = [&](std::size_t from, std::size_t to) {
    std::vector<Box> out;
    while (from + 8 <= to) {
      const std::size_t size = u32(from);
      // A size below 8 cannot step past its own header, and 0 would loop forever. In mp4 the sizes
      // 0 and 1 have special meanings (to the end of the file, 64-bit size follows); the walk
      // doesn't handle them and ends with the boxes found so far.
      if (size < 8 || from + size > to) break;
      out.push_back({from, size, d.substr(from + 4, 4)});
      from += size;
    }
    return out;
  };
  for (const Box& moov : boxes(0, d.size())) {
    if (moov.type != "moov") continue;
    // The children begin after moov's own 8-byte header.
    const auto kids = boxes(moov.at + 8, moov.at + moov.size);
    // The new order is mvhd, udta, then the other children in the order they had, so the tracks
    // keep their sequence among themselves.
    std::string head, udta, rest;
    for (const Box& k : kids) {
      const std::string bytes = d.substr(k.at, k.size);
      if (k.type == "mvhd")
        head += bytes;
      else if (k.type == "udta")
        udta += bytes;
      else
        rest += bytes;
    }
    // Without a udta box there is no cover to move. The file stays untouched and the false result
    // fails the suite's set-up.
    if (udta.empty()) return false;
    // The same bytes come back in another order, so moov's size field stays right and nothing
    // behind moov shifts. That needs boxes() to have reached the end of moov: a child it stopped
    // at would be dropped here.
    d.replace(moov.at + 8, moov.size - 8, head + udta + rest);
    testing::writeFile(path, d);
    return true;
  }
  return false;
}

// Makes the clips once for the whole suite and shares them through the static directory, because
// running the encoder for each test would be slow. Tests may add files of their own to it, but
// must leave the shared clips unchanged.
class ProbeTest : public ::testing::Test {
protected:
  // The order matters: rotated.mp4 and faststart.mp4 are copied from silent.mp4, cover.mp4 needs
  // cover.png, and the truncated files are cut from finished clips. An ASSERT that fails inside
  // make() leaves only make(), so the steps after it still run.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    // One second at 25 fps, which is where the common duration of 1.0 and rate of 25 in RealClips
    // come from.
    const std::string video = "testsrc=size=160x120:rate=25:duration=1";
    // The test picture is RGB, so the pixel format is named; otherwise the encoder would choose
    // its own and the expected yuv420p would not hold.
    const std::vector<std::string> x264 = {"-c:v",      "libx264",  "-preset",
                                           "ultrafast", "-pix_fmt", "yuv420p"};
    make("plain.mp4",
         {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "sine=f=440:d=1", "-ac", "2"}, x264);
    make("silent.mp4", {"-f", "lavfi", "-i", video}, x264);
    // The pictures are copied as they are, 160x120, and only the rotation is noted in the file.
    // Probe has to turn the size to 120x160 by itself.
    make("rotated.mp4", {"-i", clip("silent.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    // Pixels 4/3 as wide as high: 160 * 4 / 3 = 213.3, so the display width becomes 213.
    make("anamorphic.mp4", {"-f", "lavfi", "-i", video, "-vf", "setsar=4/3"}, x264);
    make("interlaced.mpg",
         {"-f", "lavfi", "-i", video, "-c:v", "mpeg2video", "-flags", "+ildct+ilme", "-top", "1"});
    // PAL and NTSC DV: the analyser reports no field order for either.
    make("pal.dv", {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=0.2", "-c:v",
                    "dvvideo", "-pix_fmt", "yuv420p"});
    make("ntsc.avi", {"-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001:duration=0.2",
                      "-c:v", "dvvideo", "-pix_fmt", "yuv411p"});
    make("fullrange.mp4", {"-f", "lavfi", "-i", video, "-c:v", "libx264", "-preset", "ultrafast",
                           "-pix_fmt", "yuvj420p"});
    make("mono.mp4", {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", "sine=d=1", "-ac", "1"},
         x264);
    // The first sound track has two channels and the second has one, so the channel count as well
    // as the index shows which track Probe chose.
    make("two_audio.mp4", {"-f",      "lavfi", "-i",      video,
                           "-f",      "lavfi", "-i",      "sine=f=440:d=1",
                           "-f",      "lavfi", "-i",      "sine=f=880:d=1",
                           "-map",    "0",     "-map",    "1",
                           "-map",    "2",     "-ac:a:0", "2",
                           "-ac:a:1", "1"},
         x264);
    make("audio.m4a", {"-f", "lavfi", "-i", "sine=d=1"});
    make("cover.png", {"-f", "lavfi", "-i", "color=c=red:size=32x32", "-frames:v", "1"});
    // The cover and the video need different encoders, so the options name their stream (v:0, v:1)
    // and the shared x264 list can't be used.
    make("cover.mp4",
         {"-i", clip("cover.png"), "-f", "lavfi", "-i", video, "-map", "0", "-map", "1", "-c:v:0",
          "png", "-disposition:v:0", "attached_pic"},
         {"-c:v:1", "libx264", "-preset", "ultrafast", "-pix_fmt:v:1", "yuv420p"});
    ASSERT_TRUE(coverFirst(clip("cover.mp4")));
    // Puts the index in front of the media data, so that half of this file still holds the whole
    // index.
    make("faststart.mp4", {"-i", clip("silent.mp4"), "-c", "copy", "-movflags", "+faststart"});
    // Windows Media that states only its 1000 fps time base and no frame count: 20 pictures
    // 0.1 s apart, each late by up to 0.066 s, and a single picture.
    make("uneven.wmv", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2", "-vf",
                        "settb=1/1000,setpts='(N*0.1+mod(N*N\\,7)*0.011)/TB'", "-r", "1000",
                        "-fps_mode", "vfr", "-c:v", "wmv2"});
    make("picture.wmv",
         {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-frames:v", "1", "-c:v", "wmv2"});

    const std::string plain = testing::readFile(clip("plain.mp4"));
    testing::writeFile(clip("truncated.mp4"),
                       plain.substr(0, plain.size() / 2)); // index at the end: gone
    // Cut in half, this clip still probes as 25 fps and one second, because those figures come
    // from the index at its start and not from the pictures that are left.
    const std::string fast = testing::readFile(clip("faststart.mp4"));
    testing::writeFile(clip("truncated_faststart.mp4"), fast.substr(0, fast.size() / 2));
    testing::writeFile(clip("empty.mp4"), "");
    testing::writeFile(clip("text.mp4"), "This is not a video.\n");
    // A leading dash, blanks, a comma, quotes and non-ASCII letters in one name: it must reach the
    // analyser as a single unchanged argument.
    std::filesystem::copy_file(clip("plain.mp4"), clip("- a clip, ü 日本 \"q\".mp4"));
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // Valid only between SetUpTestSuite and TearDownTestSuite, while dir_ holds a directory.
  static std::string clip(std::string_view name) { return dir_->file(name); }

  // Runs the encoder with `args`, then `more`, then the output path. ffmpeg applies options to the
  // next file named, so inputs belong in `args`, and what follows the last input describes the
  // output. -y keeps it from asking before it overwrites.
  static void make(const std::string& name, std::vector<std::string> args,
                   const std::vector<std::string>& more = {}) {
    std::vector<std::string> all = {"-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), more.begin(), more.end());
    all.push_back(clip(name));
    std::string out, err;
    const auto r = runProcessCapture({"ffmpeg", all, 0, true, {}, -1, {}}, {}, out, err);
    // An empty result means the encoder could not be run, and a result that isn't ok() means it
    // ended badly; either way its error text goes into the message.
    ASSERT_TRUE(r && r->ok()) << name << ": " << err;
  }

  // The engine the build embeds; the clips are made with the system's ffmpeg.
  static Tools realTools() { return testing::realTools(BREVONA_TEST_FFMPEG, BREVONA_TEST_FFPROBE); }

  static inline std::unique_ptr<TempDir> dir_;
};

TEST_F(ProbeTest, RealClips) {
  struct Case {
    const char* name;
    std::int64_t width, height;
    bool interlaced;
    // An empty range means that the case doesn't check it; only the full-range clip states one.
    std::string pixFmt, range;
    // Stream indexes as the analyser numbers them, -1 for no audio. cover.mp4 expects video 1,
    // since coverFirst() made the picture stream 0.
    std::int64_t video, audio, channels;
  } cases[] = {
      {"plain.mp4", 160, 120, false, "yuv420p", "", 0, 1, 2},
      {"silent.mp4", 160, 120, false, "yuv420p", "", 0, -1, 0},
      {"rotated.mp4", 120, 160, false, "yuv420p", "", 0, -1, 0},
      {"anamorphic.mp4", 213, 120, false, "yuv420p", "", 0, -1, 0},
      {"interlaced.mpg", 160, 120, true, "yuv420p", "", 0, -1, 0},
      {"fullrange.mp4", 160, 120, false, "yuvj420p", "pc", 0, -1, 0},
      {"mono.mp4", 160, 120, false, "yuv420p", "", 0, 1, 1},
      {"two_audio.mp4", 160, 120, false, "yuv420p", "", 0, 1, 2},
      {"cover.mp4", 160, 120, false, "yuv420p", "", 1, -1, 0},
      {"truncated_faststart.mp4", 160, 120, false, "yuv420p", "", 0, -1, 0},
      {"- a clip, ü 日本 \"q\".mp4", 160, 120, false, "yuv420p", "", 0, 1, 2},
  };
  for (const auto& c : cases) {
    const auto info = Probe(realTools(), {}, clip(c.name));
    ASSERT_TRUE(info) << c.name << ": " << info.error().message;
    EXPECT_EQ(info->Width, c.width) << c.name;
    EXPECT_EQ(info->Height, c.height) << c.name;
    EXPECT_EQ(info->Interlaced, c.interlaced) << c.name;
    EXPECT_EQ(info->PixFmt, c.pixFmt) << c.name;
    if (!c.range.empty()) {
      EXPECT_EQ(info->ColorRange, c.range) << c.name;
    }
    EXPECT_EQ(info->VideoIndex, c.video) << c.name;
    EXPECT_EQ(info->AudioIndex, c.audio) << c.name;
    EXPECT_EQ(info->HasAudio, c.audio >= 0) << c.name;
    EXPECT_EQ(info->AudioChans, c.channels) << c.name;
    // The tolerance of 0.1 s is two and a half pictures at 25 fps, room for sound that doesn't end
    // exactly with the pictures.
    EXPECT_NEAR(info->Duration, 1.0, 0.1) << c.name;
    EXPECT_DOUBLE_EQ(info->FPS, 25) << c.name;
    // Compared with the file on disk, so the truncated clip must report its halved size.
    EXPECT_EQ(info->Size, static_cast<std::int64_t>(std::filesystem::file_size(clip(c.name))))
        << c.name;
    EXPECT_FALSE(info->HDR) << c.name;
  }
  const auto cover = Probe(realTools(), {}, clip("cover.mp4"));
  ASSERT_TRUE(cover);
  // The cover is a png stream, so h264 proves that the codec was read from the chosen stream and
  // not from the first one.
  EXPECT_EQ(cover->VideoCodec, "h264");
}

// With no field order in the report, both answers have to be derived from the codec and the
// picture height.
TEST_F(ProbeTest, StandardDefinitionDVIsInterlacedBottomFieldFirst) {
  for (const char* name : {"pal.dv", "ntsc.avi"}) {
    const auto info = Probe(realTools(), {}, clip(name));
    ASSERT_TRUE(info) << name << ": " << info.error().message;
    EXPECT_EQ(info->VideoCodec, "dvvideo") << name;
    EXPECT_TRUE(info->Interlaced) << name;
    EXPECT_TRUE(info->BottomFirst) << name;
  }
}

// A container that gives no rate: the packets are counted and their time stamps give the rate,
// instead of a guess of 30.
TEST_F(ProbeTest, AContainerWithoutARateHasItsPacketsCounted) {
  struct Case {
    const char* name;
    std::int64_t frames;
    // Equal bounds ask for exactly that rate. In uneven.wmv picture 19 is due at 1.9 s and is late
    // by (361 mod 7) * 0.011 = 0.044 s, which gives the 1.944 s.
    double low, high; // the rate
  } cases[] = {
      {"uneven.wmv", 20, 9.5, 10.5}, // 19 intervals over 1.944 s: 9.77
      {"picture.wmv", 1, 30, 30},    // one picture has no rate; it keeps the usual one
  };
  for (const auto& c : cases) {
    const auto info = Probe(realTools(), {}, clip(c.name));
    ASSERT_TRUE(info) << c.name << ": " << info.error().message;
    // Set for the single picture too: the mark says that the stated rate was not believed, even
    // where the packets gave no other.
    EXPECT_TRUE(info->RateMeasured) << c.name;
    EXPECT_EQ(info->Frames, c.frames) << c.name;
    EXPECT_GE(info->FPS, c.low) << c.name;
    EXPECT_LE(info->FPS, c.high) << c.name;
  }
}

TEST_F(ProbeTest, RealFailures) {
  // This file is readable but holds only sound, so it gets a message of its own, apart from the
  // one for unreadable files.
  const auto audioOnly = Probe(realTools(), {}, clip("audio.m4a"));
  ASSERT_FALSE(audioOnly);
  EXPECT_EQ(audioOnly.error().message, T("e_novideo"));

  const std::string notVideo = T("e_notvideo", "");
  // The text up to its bracket is the fixed part; the analyser's words fill the bracket.
  // missing.mp4 in the list below is never created.
  const std::string prefix = notVideo.substr(0, notVideo.find('('));
  for (const char* name : {"truncated.mp4", "empty.mp4", "text.mp4", "missing.mp4"}) {
    const auto info = Probe(realTools(), {}, clip(name));
    ASSERT_FALSE(info) << name;
    // The analyser's own last line, which names the file, is in the placeholder.
    EXPECT_TRUE(info.error().message.starts_with(prefix + "(" + clip(name) + ": "))
        << info.error().message;
  }
}

// A source is a video file, never a script that the analyser would follow to other files or read
// as pictures: each of these is refused with the same clear text.
TEST_F(ProbeTest, PlaylistsListsPicturesAndTextsAreNoVideoFiles) {
  // The lists point to a clip that plays, once by relative name and once by full path, so a
  // refusal can't be blamed on a broken entry.
  testing::writeFile(clip("list.m3u8"), "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
                                        "#EXTINF:1.0,\nplain.mp4\n#EXT-X-ENDLIST\n");
  testing::writeFile(clip("other.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" +
                                             clip("plain.mp4") + "\n#EXT-X-ENDLIST\n");
  testing::writeFile(clip("list.ffconcat"), "ffconcat version 1.0\nfile plain.mp4\n");
  std::string notes;
  for (int day = 1; day <= 30; ++day)
    notes += "Holiday notes, day " + std::to_string(day) + ": the beach, the harbour, the hills\n";
  testing::writeFile(clip("notes.txt"), notes); // long enough to be read as a text for a terminal
  // The encoder expands the pattern to frame001.png and so on. No file is called "frame%03d.png"
  // itself, yet an analyser free to choose would read that name as a series of pictures.
  make("frame%03d.png", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1"});
  ASSERT_TRUE(std::filesystem::exists(clip("frame003.png")));
  for (const char* name :
       {"list.m3u8", "other.m3u8", "list.ffconcat", "notes.txt", "frame%03d.png", "cover.png"}) {
    const auto info = Probe(realTools(), {}, clip(name));
    ASSERT_FALSE(info) << name << " was read as a video";
    // The message must be the one for a wrong kind of file, not the general one for a file that
    // could not be read.
    EXPECT_EQ(info.error().message, T("e_notmedia")) << name;
  }
}

TEST(SourceFormatsTest, VideoContainersOnly) {
  struct Case {
    // The analyser may give several names joined by commas. "mp4x" and "m" show that a name must
    // match whole: neither a longer word nor a piece of a listed name will do.
    const char* formatName;
    bool video;
  } cases[] = {
      {"mov,mp4,m4a,3gp,3g2,mj2", true},
      {"matroska,webm", true},
      {"avi", true},
      {"mpegts", true},
      {"mpeg", true},
      {"dv", true},
      {"asf", true},
      {"hls", false},
      {"concat", false},
      {"image2", false},
      {"png_pipe", false},
      {"tty", false},
      {"lavfi", false},
      {"", false},
      {"mp4x", false},
      {"m", false},
      {"mp3", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isVideoFormat(c.formatName), c.video) << c.formatName;
}

TEST(ProbeReportTest, AFormatOutsideTheVideoFilesIsRefused) {
  // Left open after "format_name":, so that each call below adds the name and the closing
  // brackets. The two reports differ in nothing else, which ties the refusal to the name alone.
  const std::string streams =
      R"({"streams":[{"index":0,"codec_type":"video","width":64,"height":48,)"
      R"("avg_frame_rate":"5/1"}],"format":{"duration":"1","size":"9","format_name":)";
  EXPECT_TRUE(parseProbeReport(streams + R"("matroska,webm"}})", "x"));
  const auto hls = parseProbeReport(streams + R"("hls"}})", "x");
  ASSERT_FALSE(hls);
  EXPECT_EQ(hls.error().message, T("e_notmedia"));
}

// A stand-in analyser written as a shell script into `dir`.
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  // The file needs both the #! line and the executable mode, as it is started directly like the
  // real analyser.
  const std::string path = dir.file(name);
  testing::writeFile(path, "#!/bin/sh\n" + body, testing::kExecutable);
  return path;
}

TEST(ProbeStandInTest, ExactArgumentsPrepareHookAndTheReport) {
  TempDir dir;
  // There is no format_name here and the report is still accepted: a name that is absent is not
  // refused, one outside the list is.
  testing::writeFile(dir.file("report.json"),
                     R"({"streams":[{"index":0,"codec_type":"video","width":640,"height":360,)"
                     R"("avg_frame_rate":"24/1"}],"format":{"duration":"2.5","size":"99"}})");
  Tools tools{"",
              script(dir, "ffprobe",
                     "printf '%s\\n' \"$@\" > '" + dir.file("args") +
                         "'\n"
                         "printf '%s\\n' \"$SVT_LOG\" > '" +
                         dir.file("env") +
                         "'\n"
                         "echo 'ignored warning' >&2\n"
                         "cat '" +
                         dir.file("report.json") + "'\n"),
              {},
              ""};
  // Probe has to call this hook on the command before it starts the process; the "1" read back
  // from the env file proves it.
  tools.Prepare = [](ProcessSpec& cmd) { cmd.env.emplace_back("SVT_LOG", "1"); };
  // This path does not exist, yet the analyser runs: a missing file is left for the analyser to
  // report, and the size of 99 comes from the report.
  const auto info = Probe(tools, {}, "/videos/my clip.mp4");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->Width, 640);
  EXPECT_EQ(info->Duration, 2.5);
  EXPECT_EQ(info->Size, 99);
  // Only video files, and only as plain files: no playlist, list of files or address.
  const std::string options =
      "-v\nerror\n-format_whitelist\n" + std::string(kVideoFormats) +
      "\n-protocol_whitelist\nfile\n-show_streams\n-show_format\n-of\njson\n";
  // The name with a blank takes up one line, so it was passed as one argument without a shell
  // splitting it.
  EXPECT_EQ(testing::readFile(dir.file("args")), options + "/videos/my clip.mp4\n");
  EXPECT_EQ(testing::readFile(dir.file("env")), "1\n");

  // Relative paths never reach the analyser as an option or a protocol address.
  for (const std::string rel : {"-i", "concat:a.mp4|b.mp4", "sub/clip.mp4"}) {
    ASSERT_TRUE(Probe(tools, {}, rel)) << rel;
    // The leading "./" turns "-i" into "./-i" and puts a slash before the colon of "concat:", so
    // both can only be read as file names. Each run overwrites the args file.
    EXPECT_EQ(testing::readFile(dir.file("args")), options + "./" + rel + "\n");
  }
}

TEST(ProbeStandInTest, Failures) {
  TempDir dir;
  struct Case {
    std::string body;
    // The start of the expected message. Where the analyser fails, the bracket holds the last line
    // of its stderr without the line end: "first\r\nlast words\r\n" gives "last words". Silence,
    // even after a kill, gives "unknown error". Exit code 0 with unusable output is an unreadable
    // report instead.
    std::string want;
  } cases[] = {
      {"exit 1\n", "the file could not be read as a video (unknown error)"},
      {"printf 'first\\r\\nlast words\\r\\n' >&2; exit 2\n",
       "the file could not be read as a video (last words)"},
      {"kill -9 $$\n", "the file could not be read as a video (unknown error)"},
      {"printf 'not json'\n", T("e_badprobe", makeError("x")).substr(0, 28)},
      {"exit 0\n", T("e_badprobe", makeError("x")).substr(0, 28)}, // no output at all
  };
  int i = 0;
  for (const auto& c : cases) {
    // The counter gives each case a script file of its own instead of rewriting one that has just
    // run.
    const Tools tools{"", script(dir, "ffprobe" + std::to_string(i++), c.body), {}, ""};
    const auto info = Probe(tools, {}, dir.file("x.mp4"));
    ASSERT_FALSE(info) << c.body;
    EXPECT_TRUE(info.error().message.starts_with(c.want)) << info.error().message;
  }
  // The folder "no" does not exist, so the process can't start at all. That error is passed on as
  // it is and not wrapped in the text for unreadable videos.
  const std::string missing = dir.file("no/ffprobe");
  const auto info = Probe(Tools{"", missing, {}, ""}, {}, dir.file("x.mp4"));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message,
            missing + ": No such file or directory"); // the start error itself
}

TEST(ProbeStandInTest, APipeADeviceOrASocketIsRefusedBeforeTheAnalyserStarts) {
  TempDir dir;
  const std::string called = dir.file("called");
  // Leaves a mark as its first act, so the missing file at the end proves that none of the four
  // paths got as far as starting it.
  const Tools tools{"", script(dir, "ffprobe", "touch '" + called + "'\nexec sleep 60\n"), {}, ""};
  const std::string fifo = dir.file("clip.mp4");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = dir.file("sock.mp4");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be shorter than the field, not just fit: the zeroed byte that remains ends the
  // string.
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  // The link has an ordinary name but leads to the pipe, so the kind of file has to be judged
  // after following links.
  const std::string link = dir.file("link.mp4");
  std::filesystem::create_symlink(fifo, link);

  for (const std::string& path : {fifo, std::string("/dev/null"), socketPath, link}) {
    // The time limit only keeps a failing test from hanging.
    const auto info = Probe(tools, Context{}.withTimeout(std::chrono::seconds(20)), path);
    ASSERT_FALSE(info) << path;
    EXPECT_EQ(info.error().message, T("e_notfile")) << path;
  }
  ::close(sock);
  EXPECT_FALSE(std::filesystem::exists(called)) << "the analyser was started";
}

TEST(ProbeStandInTest, EndingTheContextIsAnExitFailure) {
  TempDir dir;
  // With exec, sleep takes over the shell's own process, so ending that one process ends
  // everything. A child sleep could live on and hold the output pipe open.
  const Tools tools{
      "", script(dir, "ffprobe", "echo 'still looking' >&2\nexec sleep 60\n"), {}, ""};
  std::stop_source stop;
  // Stops the run from outside after 100 ms, by which time the script must have printed its line,
  // as the message below quotes it. Declared after `stop`, the thread is joined before `stop` goes
  // away.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  const auto cancelled = Probe(tools, {stop.get_token(), {}}, dir.file("x.mp4"));
  ASSERT_FALSE(cancelled);
  // Probe gives a stopped run as an analyser failure with its last words, not as a cancellation,
  // so a caller who cares must check its own token.
  EXPECT_FALSE(cancelled.error().isCancelled());
  EXPECT_EQ(cancelled.error().message, T("e_notvideo", "still looking"));

  // A deadline that passes ends the same way as a stop request, with the same text.
  const auto timedOut =
      Probe(tools, Context{}.withTimeout(std::chrono::milliseconds(100)), dir.file("x.mp4"));
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().message, T("e_notvideo", "still looking"));

  // A context that is already stopped must keep the analyser from starting, so there are no last
  // words and the error is a different one.
  std::stop_source before;
  before.request_stop();
  const auto early = Probe(tools, {before.get_token(), {}}, dir.file("x.mp4"));
  ASSERT_FALSE(early);
  EXPECT_FALSE(early.error().message.starts_with(T("e_notvideo", "").substr(0, 10))); // not started
}

} // namespace
} // namespace brevona
