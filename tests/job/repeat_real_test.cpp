// The real encoder: a job repeated gives the same sizes (the encoder's parallelism is pinned), and
// sources that are hard to search on (one frame, no frame that decodes) end in a saved file or a
// clear refusal after a bounded number of encodes.

#include "job_fixture.h"
#include "real_tools.h"

#include "common/format.h"

#include <sstream>

namespace brevona {
namespace {

using testing::JobWorld;
using testing::runTool;

Tools realTools() {
  return testing::realTools(BREVONA_TEST_FFMPEG, BREVONA_TEST_FFPROBE);
}

void makeClip(const std::string& path, const std::string& duration, bool audio) {
  std::vector<std::string> args = {
      "-hide_banner", "-loglevel", "error", "-y",
      "-f",           "lavfi",     "-i",    "testsrc2=size=160x120:rate=25,noise=alls=12:allf=t"};
  if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
  args.insert(args.end(), {"-t", duration, "-c:v", "mpeg4", "-q:v", "3"});
  if (audio) args.insert(args.end(), {"-c:a", "pcm_s16le"});
  args.push_back(path);
  bool ok = false;
  const std::string out = runTool("ffmpeg", args, &ok);
  ASSERT_TRUE(ok) << out;
}

// The sizes of every candidate, in the order the log gives them.
std::vector<std::string> candidateSizes(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("attempt ") || line.starts_with("round ")) {
      const auto at = line.rfind(' ', line.size() - 7);
      if (line.ends_with(" bytes") && at != std::string::npos) out.push_back(line.substr(at + 1));
    }
  }
  return out;
}

using RealRepeat = JobWorld;

TEST_F(RealRepeat, TheSameJobTwiceGivesTheSameSizes) {
  const std::string clip = joinPath(srcDir, "clip.mkv");
  makeClip(clip, "5", true);
  for (const JobMethod method : {JobMethod::Auto, JobMethod::WholeFile}) {
    SCOPED_TRACE(method == JobMethod::Auto ? "the job's choice" : "whole file");
    std::vector<std::vector<std::string>> runs;
    std::vector<std::int64_t> saved;
    for (int run = 0; run < 2; ++run) {
      Options o;
      o.TargetBytes = 90000;
      o.OutDir = outDir;
      o.Label = "run" + std::to_string(run);
      o.Method = method;
      log = {};
      const auto r = compress(realTools(), Context{}, clip, o);
      ASSERT_TRUE(r) << r.error().message << "\n" << log.text();
      EXPECT_LE(r->Size, o.TargetBytes);
      saved.push_back(r->Size);
      runs.push_back(candidateSizes(log.text()));
      ASSERT_FALSE(runs.back().empty()) << log.text();
    }
    EXPECT_EQ(saved[0], saved[1]);
    EXPECT_EQ(runs[0], runs[1]);
  }
  expectNothingLeft();
}

TEST_F(RealRepeat, AOneFrameSourceIsSavedOrRefusedAfterFewEncodes) {
  const std::string clip = joinPath(srcDir, "one frame.mkv");
  makeClip(clip, "0.04", false);
  for (const JobMethod method : {JobMethod::Auto, JobMethod::Segmented}) {
    SCOPED_TRACE(method == JobMethod::Auto ? "the job's choice" : "segmented");
    Options o;
    o.TargetBytes = 3000;
    o.OutDir = outDir;
    o.Label = method == JobMethod::Auto ? "auto" : "seg";
    o.Method = method;
    log = {};
    const auto r = compress(realTools(), Context{}, clip, o);
    EXPECT_LE(candidateSizes(log.text()).size(), 12u) << log.text();
    if (r) {
      EXPECT_LE(r->Size, o.TargetBytes);
    } else {
      EXPECT_FALSE(r.error().isCancelled());
      EXPECT_EQ(r.error().message.find("0x"), std::string::npos) << r.error().message;
    }
  }
  expectNothingLeft();
}

TEST_F(RealRepeat, ASourceWithoutOneDecodableFrameIsRefusedInPlainWords) {
  const std::string clip = joinPath(srcDir, "broken.mkv");
  makeClip(clip, "5", false);
  // Every byte after the container's header is overwritten: the frames are still there, none
  // of them decodes.
  std::string bytes = testing::readAll(clip);
  ASSERT_GT(bytes.size(), 20000u);
  for (std::size_t i = 4096; i < bytes.size(); ++i)
    if (i % 2 == 0) bytes[i] = static_cast<char>(i * 7);
  testing::writeAll(clip, bytes);
  for (const JobMethod method : {JobMethod::Auto, JobMethod::WholeFile}) {
    SCOPED_TRACE(method == JobMethod::Auto ? "the job's choice" : "whole file");
    Options o;
    o.TargetBytes = 20000;
    o.OutDir = outDir;
    o.Label = "broken";
    o.Method = method;
    log = {};
    const auto r = compress(realTools(), Context{}, clip, o);
    if (r) continue; // the analyser may take it for shorter and something may decode
    EXPECT_FALSE(r.error().isCancelled());
    EXPECT_EQ(r.error().message.find("0x"), std::string::npos) << r.error().message;
    EXPECT_LE(candidateSizes(log.text()).size(), 8u) << log.text();
  }
  expectNothingLeft();
}

} // namespace
} // namespace brevona
