// Whole jobs with the real engine on sources that real files are like: damaged picture data, a
// header that misstates the length, a single picture, a container that gives no frame rate. Each
// ends in a saved file or in a message of our own, never in a raw engine line.

#include "job_fixture.h"
#include "real_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace brevona {
namespace {

using testing::runTool;

Tools realTools() {
  return testing::realTools(BREVONA_TEST_FFMPEG, BREVONA_TEST_FFPROBE);
}

// Runs the system's ffmpeg (it has the test sources and the Windows Media encoders) quietly.
void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-y"});
  bool ok = false;
  const std::string out = runTool("ffmpeg", args, &ok);
  ASSERT_TRUE(ok) << out;
}

// Overwrites everything after the first "mdat" box header with noise: the container still opens,
// no picture decodes.
void damagePictures(const std::string& path) {
  std::string bytes = testing::readAll(path);
  const std::size_t mdat = bytes.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  std::uint32_t x = 12345;
  for (std::size_t i = mdat + 8; i < bytes.size(); ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>((x >> 16) & 0xFF);
  }
  testing::writeAll(path, bytes);
}

// Rewrites the play and send durations of an ASF header (its File Properties object) so that
// the header says `seconds` while the packets go on.
void understateAsfLength(const std::string& path, double seconds) {
  std::string bytes = testing::readAll(path);
  static const unsigned char guid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                         0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  const std::size_t at = bytes.find(std::string(reinterpret_cast<const char*>(guid), 16));
  ASSERT_NE(at, std::string::npos);
  ASSERT_GE(bytes.size(), at + 88);
  const auto field = [&](std::size_t offset) -> std::uint64_t {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
      v = v << 8 | static_cast<unsigned char>(bytes[at + offset + static_cast<std::size_t>(i)]);
    return v;
  };
  const auto set = [&](std::size_t offset, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i)
      bytes[at + offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const std::uint64_t prerollMs = field(80);
  const auto hundredNs = static_cast<std::uint64_t>(seconds * 1e7);
  set(64, hundredNs + prerollMs * 10000); // play duration includes the preroll
  set(72, hundredNs);                     // send duration
  testing::writeAll(path, bytes);
}

struct Stream {
  std::int64_t frames = 0;
  double duration = 0;
};

// The saved file's video frames (decoded) and its container length.
Stream readBack(const std::string& path) {
  const auto report = nlohmann::json::parse(
      runTool(BREVONA_TEST_FFPROBE,
              {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
               "stream=nb_read_frames:format=duration", "-of", "json", path}),
      nullptr, false);
  Stream s;
  if (report.is_discarded()) return s;
  if (report.contains("streams") && !report["streams"].empty())
    s.frames = std::stoll(report["streams"][0].value("nb_read_frames", std::string("0")));
  s.duration = std::stod(report["format"].value("duration", std::string("0")));
  return s;
}

using RealEngine = testing::JobWorld;

TEST_F(RealEngine, BadSourcesEndInAFileOrInOurOwnMessage) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void(const std::string& path)> make;
    const char* error; // empty: saved
    std::int64_t minFrames;
    double minSeconds;
    const char* logHas; // a line the job log must hold
    double share = 0.5; // the target as a share of the source's size
  } cases[] = {
      {"damaged picture data", "damaged.mp4",
       [](const std::string& p) {
         // H.264 keeps the picture size in the container, so the file still analyses.
         ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-t", "2", "-c:v", "libx264",
                 "-pix_fmt", "yuv420p", "-movflags", "+faststart", p});
         damagePictures(p);
       },
       "the video could not be decoded; the file may be damaged", 0, 0, ""},
      {"a header that says 1.5 s of 3 s", "short.wmv",
       [](const std::string& p) {
         ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v", "wmv2", "-c:a", "wmav2",
                 p});
         understateAsfLength(p, 1.5);
       },
       "", 25, 2.5, ""},
      {"a single picture in a container without a rate", "picture.wmv",
       [](const std::string& p) {
         ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-frames:v", "1", "-c:v",
                 "wmv2", p});
       },
       // One picture of a keyframe's size, most of the source: SVT-AV1 2.3 makes it no smaller.
       "", 1, 0, "frame rate: a single picture", 0.9},
      {"uneven pictures in a container without a rate", "uneven.wmv",
       [](const std::string& p) {
         ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-t", "2", "-vf",
                 "settb=1/1000,setpts='(N*0.1+mod(N*N\\,7)*0.011)/TB'", "-r", "1000", "-fps_mode",
                 "vfr", "-c:v", "wmv2", p});
       },
       "", 15, 1.5, " measured over 20 frames: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = joinPath(srcDir, c.file);
    c.make(clip);
    if (::testing::Test::HasFatalFailure()) return;
    log = StringLog{};
    Options o;
    // Below the source, so that every job has something to do.
    o.TargetBytes =
        static_cast<std::int64_t>(static_cast<double>(std::filesystem::file_size(clip)) * c.share);
    o.OutDir = outDir;
    o.Label = "t";
    const auto r = compress(realTools(), Context{}, clip, o);
    if (*c.error != '\0') {
      ASSERT_FALSE(r) << log.text();
      EXPECT_EQ(r.error().message, c.error);
      EXPECT_EQ(r.error().message.find("@ 0x"), std::string::npos);
    } else {
      ASSERT_TRUE(r) << r.error().message << "\n" << log.text();
      EXPECT_LE(r->Size, o.TargetBytes);
      const Stream back = readBack(r->Path);
      EXPECT_GE(back.frames, c.minFrames);
      EXPECT_GE(back.duration, c.minSeconds);
    }
    if (*c.logHas != '\0') {
      EXPECT_NE(log.text().find(c.logHas), std::string::npos) << log.text();
    }
    expectNothingLeft();
  }
}

} // namespace
} // namespace brevona
