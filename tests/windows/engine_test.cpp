// The Windows engine's Media Foundation family where Media Foundation has no encoder (as under
// Wine): the H.265 trial fails with both settings, says so, leaves no trial folder, and the job
// then plans without H.265.
#include "common/fs.h"
#include "common/process.h"
#include "common/win32_support.h"
#include "engine/child_setup.h"
#include "engine/job.h"
#include "engine/job_steps.h"
#include "engine/probe.h"
#include "tests/plan/sources.h"

#include <gtest/gtest.h>

#include <string>

namespace brevona {
namespace {

Tools engineTools() {
  Tools t;
  t.FFmpeg = BREVONA_TEST_FFMPEG;
  t.FFprobe = BREVONA_TEST_FFPROBE;
  t.Prepare = hideChild;
  return t;
}

// The H.265 trial's folders in the temporary folder (the name only: other tests beside this one
// make folders of their own there).
int trialFolders() {
  int n = 0;
  WIN32_FIND_DATAW fd{};
  HANDLE find =
      ::FindFirstFileW(win32::systemPath(joinPath(tempDir(), "Brevona-hevctest-*")).c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do
    ++n;
  while (::FindNextFileW(find, &fd));
  ::FindClose(find);
  return n;
}

TEST(WindowsEngine, TheHevcTrialFallsBackWithoutMediaFoundation) {
  const Tools tools = engineTools();
  // Made by the Linux ffmpeg before the test (the engine has no test sources of its own).
  const auto absolute = absolutePath(BREVONA_TEST_CLIP);
  ASSERT_TRUE(absolute.has_value());
  const std::string& clip = *absolute;
  auto info = Probe(tools, {}, clip);
  ASSERT_TRUE(info.has_value()) << info.error().message;
  Plan plan = testing::plainPlan(testing::Codec::HEVC, 320, 240, 300000, 64000);
  const int before = trialFolders();
  StringLog log;
  auto works = hevcAvailable(tools, {}, *info, plan, clip, log);
  ASSERT_TRUE(works.has_value()) << works.error().message;
  if (*works) GTEST_SKIP() << "this system has a Media Foundation H.265 encoder";
  EXPECT_NE(log.text().find("hevc_mf hw=0 not usable"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("hevc_mf hw=1 not usable"), std::string::npos) << log.text();
  EXPECT_EQ(trialFolders(), before);
}

} // namespace
} // namespace brevona
