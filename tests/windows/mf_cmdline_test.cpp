// The family "mf" on Windows: Media Foundation's encoders in the command lines, in the place and
// order of the elements the Linux build gives its software encoders.
#include "engine/cmdline.h"
#include "tests/plan/sources.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace brevona {
namespace {

bool holdsRun(const Args& args, const Args& run) {
  return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

TEST(WindowsMfCommandLines, EncodersAreMediaFoundations) {
  const MediaInfo info = testing::source(1920, 1080, 25, 120);
  for (const char* hw : {"0", "1"}) {
    const Plan hevc = testing::plainPlan(testing::Codec::HEVC, 1280, 720, 1165208, 96000);
    const Args trial = hevcTestArgs(info, hevc, "C:/v/a b.mkv", hw, "C:/t/test.mp4");
    EXPECT_EQ(trial.size(), 23u);
    EXPECT_TRUE(holdsRun(trial, {"-c:v", "hevc_mf", "-hw_encoding", hw, "-rate_control", "u_vbr"}))
        << "hw " << hw;
  }
  const Plan h264 = testing::plainPlan(testing::Codec::H264, 1280, 720, 1165208, 96000);
  const Args prefix = commonPrefix(info, h264, "C:/v/a b.mkv");
  EXPECT_TRUE(holdsRun(prefix, {"-c:v", "h264_mf", "-hw_encoding", "0", "-rate_control", "u_vbr"}));
  for (const Args& a : {prefix, hevcTestArgs(info, h264, "C:/v/a.mkv", "0", "C:/t.mp4")})
    EXPECT_EQ(std::count_if(a.begin(), a.end(),
                            [](const std::string& s) { return s.starts_with("libx26"); }),
              0);
}

} // namespace
} // namespace brevona
