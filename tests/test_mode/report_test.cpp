// The report: its exact lines around a stand-in job, the job's options, the report file itself;
// and real jobs that end early (no encoding) with the engine on this machine.

#include "app/test_mode.h"
#include "common/fs.h"
#include "engine/save.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace brevona {
namespace {

namespace fsys = std::filesystem;
using testing::runCommand;
using testing::ScratchDir;

const std::string kBom = "\xEF\xBB\xBF";

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string lastLine(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// A job that reports progress, writes a log line, and returns what it is told to.
struct FakeJob {
  Expected<Result> outcome;
  std::optional<Options> options;
  std::string reportDuringRun; // the report file as it was on disk while the job ran
  std::string reportPath;
  bool called = false;

  CompressFn fn() {
    return [this](const Tools&, const Context& ctx, const std::string&, Options o, LogSink& log,
                  const ProgressFn& progress) -> Expected<Result> {
      called = true;
      EXPECT_FALSE(ctx.done());
      options = o;
      log.write("source: {Duration:6}\n");
      reportDuringRun = readAll(reportPath);
      for (auto [m, f] : {std::pair{"a", 0.0}, {"a", 0.05}, {"a", 0.09}, {"b", 0.25}, {"c", 0.31},
                          {"d", 1.0}})
        progress(m, f);
      return outcome;
    };
  }
};

TEST(ReportTest, HeaderProgressAndResultLines) {
  ScratchDir dir;
  FakeJob job;
  Result r;
  r.Path = dir / "clip_Brevona_24.5MB.mp4";
  r.Size = 2000000;
  r.Plan.OutW = 640;
  r.Plan.OutH = 360;
  r.Attempts = 2;
  job.outcome = r;
  job.reportPath = dir / "Brevona_test_report.txt";

  runTest(Tools{}, "in/clip.mov", "24,5", dir.path(), "", job.fn());

  const std::string header = kBom + "Brevona 1.0.0 test\nsource: in/clip.mov\ntarget MB: 24.50\n";
  EXPECT_EQ(job.reportDuringRun, header + "source: {Duration:6}\n")
      << "each write reaches the file at once";
  std::string report = readAll(job.reportPath);
  const std::string want = header + "source: {Duration:6}\n" + "progress 25 % b\n" +
                           "progress 31 % c\n" + "progress 100 % d\n" + "RESULT: OK " + r.Path +
                           " size=2000000 bytes (1.907 MB) 640x360 attempts=2 time=";
  ASSERT_TRUE(report.starts_with(want)) << report;
  std::string time = report.substr(want.size());
  EXPECT_TRUE(time.ends_with("s\n") && time.find('\n') == time.size() - 1) << time;

  ASSERT_TRUE(job.options);
  EXPECT_EQ(job.options->TargetBytes, 25690112);
  EXPECT_TRUE(job.options->Sharpen);
  EXPECT_FALSE(job.options->NoHEVC);
  EXPECT_EQ(job.options->Codec, "");
  EXPECT_EQ(job.options->OutDir, dir.path());
  EXPECT_EQ(job.options->Label, "24.5MB");
}

TEST(ReportTest, LabelIsTheGivenOneOrTheSizesOwn) {
  struct Case {
    const char* size;
    const char* label;
    std::string want;
  } cases[] = {
      {"25", "", SizeLabel(25)},
      {"25", "mine", "mine"},
      {"abc", "", SizeLabel(0)},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    FakeJob job;
    job.outcome = std::unexpected(makeError("x"));
    job.reportPath = dir / "Brevona_test_report.txt";
    runTest(Tools{}, "a.mp4", c.size, dir.path(), c.label, job.fn());
    ASSERT_TRUE(job.options);
    EXPECT_EQ(job.options->Label, c.want) << c.size << " " << c.label;
  }
}

TEST(ReportTest, FailureEndsInAnErrorLine) {
  ScratchDir dir;
  FakeJob job;
  job.outcome = std::unexpected(errAlreadySmall());
  job.reportPath = dir / "Brevona_test_report.txt";
  runTest(Tools{}, "a.mp4", "5", dir.path(), "", job.fn());
  std::string report = readAll(job.reportPath);
  EXPECT_EQ(lastLine(report), "RESULT: ERROR already small enough");
  EXPECT_TRUE(report.ends_with("\n"));
}

TEST(ReportTest, ExistingReportIsOverwrittenAndMissingFoldersAreMade) {
  ScratchDir dir;
  const std::string deep = dir / "a/b/c";
  for (const std::string& out : {dir.path(), deep}) {
    SCOPED_TRACE(out);
    if (out == dir.path())
      std::ofstream(dir / "Brevona_test_report.txt") << std::string(5000, 'o') << "\nold report\n";
    FakeJob job;
    job.outcome = std::unexpected(makeError("no"));
    job.reportPath = joinPath(out, "Brevona_test_report.txt");
    runTest(Tools{}, "a.mp4", "5", out, "", job.fn());
    std::string report = readAll(job.reportPath);
    EXPECT_TRUE(report.starts_with(kBom + "Brevona 1.0.0 test\n"));
    EXPECT_EQ(report.find("old report"), std::string::npos);
    EXPECT_EQ(lastLine(report), "RESULT: ERROR no");
  }
}

TEST(ReportTest, ReportThatCannotBeCreatedRunsNoJob) {
  ScratchDir dir;
  std::ofstream(dir / "file") << "in the way";
  FakeJob job;
  job.outcome = std::unexpected(makeError("no"));
  runTest(Tools{}, "a.mp4", "5", dir / "file/out", "", job.fn()); // fails for root as well
  EXPECT_FALSE(job.called);
  EXPECT_EQ(readAll(dir / "file"), "in the way");
}

// Real jobs with the engine of this machine, on sources that end them before any encode.
class EarlyEndTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    clip_ = *dir_ / "clip.mp4";
    int rc = runCommand({BREVONA_TEST_FFMPEG, "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                         "testsrc2=size=160x90:rate=10:duration=1", "-f", "lavfi", "-i",
                         "sine=duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                         "aac", "-shortest", clip_});
    ASSERT_EQ(rc, 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string resultOf(const std::string& source, const std::string& size) {
    ScratchDir out;
    Tools tools{BREVONA_TEST_FFMPEG, BREVONA_TEST_FFPROBE, nullptr, ""};
    runTest(tools, source, size, out.path(), "");
    return lastLine(readAll(out / "Brevona_test_report.txt"));
  }

  static inline ScratchDir* dir_ = nullptr;
  static inline std::string clip_;
};

TEST_F(EarlyEndTest, SourcesThatCannotBeAnalysedGiveTheReason) {
  std::ofstream(*dir_ / "notes.txt") << "this is not a video\n";
  std::ofstream(*dir_ / "empty.mp4").flush();
  for (const std::string& source : {*dir_ / "missing.mp4", *dir_ / "notes.txt", *dir_ / "empty.mp4"}) {
    std::string result = resultOf(source, "2");
    // The analyser's own last words, which name the file.
    EXPECT_TRUE(result.starts_with("RESULT: ERROR the file could not be read as a video (" +
                                   source + ": "))
        << result;
  }
}

TEST_F(EarlyEndTest, UnreadableOrUnusableSizesEndInAnError) {
  for (const char* size : {"abc", "", "nan", "inf", "1e999", "-3", "0"}) {
    std::string result = resultOf(clip_, size);
    EXPECT_TRUE(result.starts_with("RESULT: ERROR the video is too long for "))
        << '"' << size << "\": " << result;
  }
  EXPECT_TRUE(fsys::exists(clip_));
}

} // namespace
} // namespace brevona
