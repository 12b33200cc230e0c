// The built program end to end: `brevona --test SRC 2 OUTDIR` on a clip made here, without a
// display, with a temporary folder of the test's own.

#include "common/fs.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace brevona {
namespace {

namespace fsys = std::filesystem;
using testing::runCommand;
using testing::ScratchDir;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Our environment without a display and with TMPDIR set to `tmp`.
std::vector<std::string> headlessEnv(const std::string& tmp) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    if (kv.starts_with("DISPLAY=") || kv.starts_with("WAYLAND_DISPLAY=") ||
        kv.starts_with("TMPDIR="))
      continue;
    env.emplace_back(kv);
  }
  env.push_back("TMPDIR=" + tmp);
  return env;
}

TEST(ProgramTest, TestModeShrinksAClipBelowTheTarget) {
  ScratchDir dir;
  const std::string src = dir / "clip.mp4";
  const std::string out = dir / "out/report";
  const std::string tmp = dir / "tmp";
  fsys::create_directory(tmp);

  // A second of a zooming fractal with a tone, kept nearly lossless so that it is several times
  // the target. Detailed, moving pictures that the encoder's rate control follows well; the
  // target is small because every attempt is a whole encode at the slowest AV1 preset.
  ASSERT_EQ(runCommand({BREVONA_TEST_FFMPEG, "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                        "mandelbrot=size=320x180:rate=25,trim=duration=1,format=yuv420p", "-f",
                        "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:v",
                        "libx264", "-preset", "ultrafast", "-crf", "4", "-c:a", "aac", "-b:a",
                        "128k", "-shortest", src}),
            0);
  const std::string before = readAll(src);
  const double target = 0.12 * 1048576;
  ASSERT_GT(before.size(), 3 * target) << "the clip must be several times the target";

  int rc = runCommand({BREVONA_TEST_PROGRAM, "--test", src, "0,12", out}, headlessEnv(tmp));
  EXPECT_EQ(rc, 0);

  const std::string report = readAll(out + "/Brevona_test_report.txt");
  ASSERT_TRUE(report.starts_with("\xEF\xBB\xBF")) << report;
  ASSERT_TRUE(report.ends_with("\n")) << report;
  auto lines = splitLines(report.substr(3));
  ASSERT_GE(lines.size(), 6u) << report;
  EXPECT_EQ(lines[0], "Brevona 1.0.0 test");
  EXPECT_EQ(lines[1], "source: " + src);
  EXPECT_EQ(lines[2], "target MB: 0.12");
  EXPECT_TRUE(lines[3].starts_with("source: {")) << lines[3];
  auto has = [&](const char* prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_TRUE(has("plan: {")) << report;
  EXPECT_TRUE(has("run: ffmpeg ")) << report;
  EXPECT_TRUE(has("attempt 1: video ")) << report;
  EXPECT_TRUE(has("progress 100 % ")) << report;

  static const std::regex ok(
      R"(RESULT: OK (.+) size=(\d+) bytes \((\d+\.\d{3}) MB\) (\d+)x(\d+) attempts=([1-8]) )"
      R"(time=(\d+h)?(\d+m)?\d+s)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines.back(), m, ok)) << report;
  const std::string result = m[1];
  EXPECT_EQ(result, out + "/clip_Brevona_0.1MB.mp4");
  const long long size = std::stoll(m[2]);
  EXPECT_EQ(fileSize(result), size);
  EXPECT_LE(size, static_cast<long long>(target + 0.5));
  EXPECT_GT(size, 0.9 * target);
  EXPECT_EQ(m[4], "320");
  EXPECT_EQ(m[5], "180");

  EXPECT_TRUE(readAll(src) == before) << "the source must not change";
  EXPECT_TRUE(fsys::is_empty(tmp)) << "the program left something in its temporary folder";
}

} // namespace
} // namespace brevona
