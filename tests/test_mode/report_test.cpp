// The report: its exact lines around a stand-in job, the job's options, the report file itself;
// and real jobs that end early (no encoding) with the engine on this machine.

#include "app/test_mode.h"
#include "common/fs.h"
#include "engine/save.h"
#include "i18n/catalog.h"
#include "test_util.h"
#include "tests/job/real_tools.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brevona {
namespace {

namespace fsys = std::filesystem;
using testing::runCommand;
using testing::ScratchDir;

// The UTF-8 byte order mark. Reports are expected to begin with these three bytes, so every exact
// header comparison has to include them.
const std::string kBom = "\xEF\xBB\xBF";

// Reads in binary so that the bytes are compared as they are on disk. A file that cannot be opened
// gives an empty string, so a missing report shows up as a failed comparison.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Drops one final line feed before searching, otherwise the result for a finished report would be
// empty: "a\nb\n" gives "b". Text without a line feed comes back whole.
std::string lastLine(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// A job that reports progress, writes a log line, and returns what it is told to.
struct FakeJob {
  // Read when the job step runs, not when fn() is called, so a test may set it at any time before
  // runTest.
  Expected<Result> outcome;
  std::optional<Options> options;
  // Filled from reportPath in the middle of the job, so reportPath has to be set before the run
  // for this to hold anything.
  std::string reportDuringRun; // the report file as it was on disk while the job ran
  std::string reportPath;
  bool called = false;
  // Stays empty until the analysis step is called, which lets a test tell "not analysed" from
  // "analysed without a deadline".
  std::optional<Context> analysedWith;
  Status analysis;

  // Both steps capture this and write into the fields, so the FakeJob must outlive the run and
  // stay where it is. Calling fn() twice gives two sets of steps that share the same fields.
  TestSteps fn() {
    const AnalyseFn analyse = [this](const Tools&, const Context& ctx, const std::string&) {
      analysedWith = ctx;
      return analysis;
    };
    return {analyse,
            [this](const Tools&, const Context& ctx, const std::string&, Options o, LogSink& log,
                   const ProgressFn& progress) -> Expected<Result> {
              called = true;
              EXPECT_FALSE(ctx.done());
              options = o;
              // The braces look like a format field on purpose: the text has to reach the report
              // unchanged and must not be taken as a format string.
              log.write("source: {Duration:6}\n");
              // Taken before any progress is reported and before the job returns, so it holds only
              // what had reached the disk by the end of the write above.
              reportDuringRun = readAll(reportPath);
              // Only the last three calls are expected to leave a line. The three "a" steps stay
              // below a tenth; 0.25 and 0.31 both count although they are six points apart, since
              // 0.3 lies between them.
              for (auto [m, f] : {std::pair{"a", 0.0},
                                  {"a", 0.05},
                                  {"a", 0.09},
                                  {"b", 0.25},
                                  {"c", 0.31},
                                  {"d", 1.0}})
                progress(m, f);
              return outcome;
            }};
  }
};

TEST(ReportTest, HeaderProgressAndResultLines) {
  ScratchDir dir;
  FakeJob job;
  Result r;
  r.Path = dir / "clip_Brevona_24.5MB.mp4";
  // The result line gives this size in units of 1048576 bytes: 2000000 / 1048576 = 1.907.
  r.Size = 2000000;
  r.Plan.OutW = 640;
  r.Plan.OutH = 360;
  r.Attempts = 2;
  job.outcome = r;
  job.reportPath = dir / "Brevona_test_report.txt";

  EXPECT_EQ(runTest(Tools{}, "in/clip.mov", "24,5", dir.path(), "", job.fn()), 0);

  const std::string header = kBom + "Brevona 1.0.0 test\nsource: in/clip.mov\ntarget MB: 24.50\n";
  EXPECT_EQ(job.reportDuringRun, header + "source: {Duration:6}\n")
      << "each write reaches the file at once";
  std::string report = readAll(job.reportPath);
  // Everything up to the running time is fixed and compared exactly; the time itself differs from
  // run to run and is checked only for its shape.
  const std::string want = header + "source: {Duration:6}\n" + "progress 25 % b\n" +
                           "progress 31 % c\n" + "progress 100 % d\n" + "RESULT: OK " + r.Path +
                           " size=2000000 bytes (1.907 MB) 640x360 attempts=2 time=";
  // Has to be fatal: substr below throws when the report is shorter than the expected prefix.
  ASSERT_TRUE(report.starts_with(want)) << report;
  std::string time = report.substr(want.size());
  EXPECT_TRUE(time.ends_with("s\n") && time.find('\n') == time.size() - 1) << time;

  ASSERT_TRUE(job.options);
  // 24.5 * 1048576 = 25690112, so the target is counted in binary megabytes.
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
    // Empty means no label was given, and the label is then made from the size.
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
    // The unreadable size "abc" also gets as far as the job, with the label of size 0; runTest
    // leaves it to the job to refuse it.
    EXPECT_EQ(runTest(Tools{}, "a.mp4", c.size, dir.path(), c.label, job.fn()), 0);
    ASSERT_TRUE(job.options);
    EXPECT_EQ(job.options->Label, c.want) << c.size << " " << c.label;
  }
}

TEST(ReportTest, FailureEndsInAnErrorLine) {
  ScratchDir dir;
  FakeJob job;
  job.outcome = std::unexpected(errAlreadySmall());
  job.reportPath = dir / "Brevona_test_report.txt";
  // A job that fails still gives status 0: the status tells whether the report could be written,
  // and the job's own outcome stands in its last line.
  EXPECT_EQ(runTest(Tools{}, "a.mp4", "5", dir.path(), "", job.fn()), 0);
  std::string report = readAll(job.reportPath);
  EXPECT_EQ(lastLine(report), "RESULT: ERROR already small enough");
  // lastLine hides a missing final line feed, so it is checked separately.
  EXPECT_TRUE(report.ends_with("\n"));
}

TEST(ReportTest, ExistingReportIsOverwrittenAndMissingFoldersAreMade) {
  ScratchDir dir;
  // None of these three folders exists yet, so the run has to create the whole chain.
  const std::string deep = dir / "a/b/c";
  for (const std::string& out : {dir.path(), deep}) {
    SCOPED_TRACE(out);
    // Only the first round has an older report. It is far longer than the new one, so writing over
    // its start without emptying it would leave "old report" as the last line.
    if (out == dir.path())
      std::ofstream(dir / "Brevona_test_report.txt") << std::string(5000, 'o') << "\nold report\n";
    FakeJob job;
    job.outcome = std::unexpected(makeError("no"));
    job.reportPath = joinPath(out, "Brevona_test_report.txt");
    EXPECT_EQ(runTest(Tools{}, "a.mp4", "5", out, "", job.fn()), 0);
    std::string report = readAll(job.reportPath);
    EXPECT_TRUE(report.starts_with(kBom + "Brevona 1.0.0 test\n"));
    EXPECT_EQ(report.find("old report"), std::string::npos);
    EXPECT_EQ(lastLine(report), "RESULT: ERROR no");
  }
}

TEST(ReportTest, ReportThatCannotBeCreatedRunsNoJob) {
  ScratchDir dir;
  // A regular file used as a folder stops root too, which closed permissions would not do.
  std::ofstream(dir / "file") << "in the way";
  FakeJob job;
  job.outcome = std::unexpected(makeError("no"));
  EXPECT_EQ(runTest(Tools{}, "a.mp4", "5", dir / "file/out", "", job.fn()), 1); // root as well
  // The report is opened before the job starts, so no work is done whose result could not be
  // recorded.
  EXPECT_FALSE(job.called);
  EXPECT_EQ(readAll(dir / "file"), "in the way");
}

// Splits at line feeds only, so a carriage return stays in its line and can be found by the
// control character check. A final line feed adds no empty line, while text after the last one is
// kept.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
    out.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  if (from < text.size()) out.push_back(text.substr(from));
  return out;
}

TEST(ReportTest, WhatIsAtTheReportsNameIsNeverFollowedNorTheSourceReplaced) {
  struct Case {
    // Also selects the source further down: "the source itself" is compared by its text there, so
    // both places must change together.
    std::string name;
    std::function<void(const ScratchDir&)> make;
    std::string complaint; // empty: the report is written
  } cases[] = {
      {"link to a video",
       [](const ScratchDir& d) {
         // Opening the report through this link would empty the video.
         fsys::create_symlink(d / "video.mp4", d / "Brevona_test_report.txt");
       },
       " exists and is not a regular file (a link, a folder or a device); it is left as it is"},
      {"dangling link",
       [](const ScratchDir& d) {
         // A check that follows links would find nothing here, and creating the report would then
         // make the link's target.
         fsys::create_symlink(d / "nothing-yet.txt", d / "Brevona_test_report.txt");
       },
       " exists and is not a regular file (a link, a folder or a device); it is left as it is"},
      {"folder", [](const ScratchDir& d) { fsys::create_directory(d / "Brevona_test_report.txt"); },
       " exists and is not a regular file (a link, a folder or a device); it is left as it is"},
      {"fifo",
       [](const ScratchDir& d) {
         // Opening a fifo for writing waits for a reader, so a program that tried it would hang
         // here. The assertion leaves only this lambda, not the test.
         ASSERT_EQ(::mkfifo((d / "Brevona_test_report.txt").c_str(), 0600), 0);
       },
       " exists and is not a regular file (a link, a folder or a device); it is left as it is"},
      {"the source itself",
       [](const ScratchDir& d) {
         std::ofstream(d / "Brevona_test_report.txt") << "a video named like the report";
       },
       " is the source; it is left as it is"},
      {"a second name of the source",
       [](const ScratchDir& d) {
         // Two names for one file: the paths differ, so comparing them as text would not reveal
         // that the report is the source.
         fsys::create_hard_link(d / "video.mp4", d / "Brevona_test_report.txt");
       },
       " is the source; it is left as it is"},
      {"a second name of another file", // replaced by a new file: that file keeps its bytes
       [](const ScratchDir& d) {
         fsys::create_hard_link(d / "other.mp4", d / "Brevona_test_report.txt");
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::ofstream(dir / "video.mp4") << "the video's bytes";
    std::ofstream(dir / "other.mp4") << "another file's bytes";
    // Runs after both videos are written, because the hard links need an existing file to point
    // to.
    c.make(dir);
    const std::string report = dir / "Brevona_test_report.txt";
    const std::string source = c.name == "the source itself" ? report : dir / "video.mp4";
    // Read after make, which in one case writes the source itself.
    const std::string sourceBefore = readAll(source);
    FakeJob job;
    job.outcome = std::unexpected(makeError("no"));
    job.reportPath = report;

    ::testing::internal::CaptureStderr();
    const int status = runTest(Tools{}, source, "5", dir.path(), "", job.fn());
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(readAll(dir / "video.mp4"), "the video's bytes");
    EXPECT_EQ(readAll(dir / "other.mp4"), "another file's bytes");
    EXPECT_EQ(readAll(source), sourceBefore);
    // Shows that the dangling link was not written through.
    EXPECT_FALSE(fsys::exists(dir / "nothing-yet.txt"));
    if (c.complaint.empty()) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(job.called);
      EXPECT_EQ(lastLine(readAll(report)), "RESULT: ERROR no");
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_FALSE(job.called);
      EXPECT_EQ(err, "Brevona test: cannot write the report: " + report + c.complaint + "\n");
    }
  }
}

TEST(ReportTest, AForgedNameCannotWriteALineOfItsOwn) {
  ScratchDir dir;
  // The line feed would start a false result line, and the carriage return and escape sequence at
  // the end could move a terminal's cursor over earlier text.
  const std::string forged = "clip\nRESULT: OK /x/clip.mp4 size=1 bytes (0.000 MB) 2x2 "
                             "attempts=1 time=0s\r\n\x1b[1A";
  const std::string source = dir / (forged + ".mp4");
  FakeJob job;
  job.reportPath = dir / "Brevona_test_report.txt";
  // As the engine writes it: the absolute path in its command lines and in its error output.
  job.outcome = std::unexpected(makeError("the file could not be read as a video (" + source +
                                          ": Invalid data found when processing input)"));
  // Holds the FakeJob's address, not that of the temporary steps it is taken from, so it stays
  // valid after this statement.
  const CompressFn inner = job.fn().compress;
  TestSteps steps = job.fn();
  steps.compress = [&](const Tools& t, const Context& ctx, const std::string& src, Options o,
                       LogSink& log, const ProgressFn& progress) {
    // Puts the raw path once inside a line and once at the start of one, as both must come out
    // escaped.
    log.write("run: ffmpeg -i " + src + " -f mp4 out.mp4\n" + src + ": Invalid data\n");
    return inner(t, ctx, src, std::move(o), log, progress);
  };

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(runTest(Tools{}, source, "5", dir.path(), "", steps), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();

  const auto lines = linesOf(readAll(job.reportPath));
  ASSERT_GE(lines.size(), 5u);
  const std::string escaped = escapeControls(source);
  EXPECT_EQ(lines[1], "source: " + escaped);
  EXPECT_EQ(lines[3], "run: ffmpeg -i " + escaped + " -f mp4 out.mp4");
  EXPECT_EQ(lines[4], escaped + ": Invalid data");
  EXPECT_EQ(lines.back(), "RESULT: ERROR the file could not be read as a video (" + escaped +
                              ": Invalid data found when processing input)");
  // Leaves out the last line, the only one that may begin with RESULT.
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    EXPECT_FALSE(lines[k].starts_with("RESULT")) << lines[k];
    // Escaping a line that holds no control characters changes nothing, so equality means none is
    // left.
    EXPECT_EQ(escapeControls(lines[k]), lines[k]) << "a control character in line " << k;
  }
  EXPECT_EQ(linesOf(err).size(), 1u) << err;
}

TEST(ReportTest, TheAnalysisComesFirstWithTheWindowsTimeLimit) {
  ScratchDir dir;
  FakeJob job;
  job.outcome = std::unexpected(makeError("no"));
  job.reportPath = dir / "Brevona_test_report.txt";
  // The two clock readings enclose the run, so a deadline of 60 seconds set anywhere within it
  // must lie between the two bounds, however slow the machine is.
  const auto before = Context::Clock::now();
  EXPECT_EQ(runTest(Tools{}, "a.mp4", "5", dir.path(), "", job.fn()), 0);
  const auto after = Context::Clock::now();
  ASSERT_TRUE(job.analysedWith);
  ASSERT_TRUE(job.analysedWith->deadline);
  EXPECT_GE(*job.analysedWith->deadline, before + std::chrono::seconds(60));
  EXPECT_LE(*job.analysedWith->deadline, after + std::chrono::seconds(60));
  EXPECT_TRUE(job.called);

  // An analysis that fails ends the run with its text; the job does not start.
  FakeJob failing;
  // The same file as the first run's, so the last line checked below must come from this second
  // run.
  failing.reportPath = dir / "Brevona_test_report.txt";
  failing.analysis = fail("the file could not be read as a video (a.mp4: No such file)");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(runTest(Tools{}, "a.mp4", "5", dir.path(), "", failing.fn()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Brevona test: the file could not be read as a video (a.mp4: No such file)\n");
  EXPECT_FALSE(failing.called);
  EXPECT_EQ(lastLine(readAll(failing.reportPath)),
            "RESULT: ERROR the file could not be read as a video (a.mp4: No such file)");
}

TEST(ReportTest, AFailedStartEndsAFreshReportAndStandardError) {
  ScratchDir dir;
  // Ends in a success line, which would be mistaken for this run's result if the file were left
  // alone.
  std::ofstream(dir / "Brevona_test_report.txt") << "an older run's report\nRESULT: OK x\n";
  FakeJob job;
  const std::string text = "Cannot create a temporary folder: mkdir /gone/Brevona-1: No such "
                           "file or directory";
  ::testing::internal::CaptureStderr();
  // The tools argument may carry a failure in place of the tools. The report is still written, and
  // the status is still 0.
  EXPECT_EQ(runTest(fail(text), "a.mp4", "5", dir.path(), "", job.fn()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Brevona test: " + text + "\n");
  EXPECT_FALSE(job.called);
  EXPECT_EQ(readAll(dir / "Brevona_test_report.txt"),
            kBom + "Brevona 1.0.0 test\nsource: a.mp4\ntarget MB: 5.00\nRESULT: ERROR " + text +
                "\n");
}

// Runs `fn` in a child process, as the unprivileged user nobody when we are root, with its
// standard error into `errPath`; returns its exit status.
int asAnotherUser(const std::string& errPath, const std::function<int()>& fn) {
  // The child works on a copy of the memory, so failed expectations or changed variables in it do
  // not reach the parent. Only the exit status and the error file do.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // Leaves by _exit so that the test program's exit handlers and buffered output are not run a
    // second time in the child.
    if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(100);
    // The order matters: once the user id is given up, the process may no longer change its
    // groups.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(101);
    ::_exit(fn());
  }
  int status = 0;
  // Gives -1 when the fork or the wait fails and also when a signal ended the child.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ReportTest, AnOutputFolderThatCannotBeWrittenEndsWithStatusOneAndAMessage) {
  ScratchDir dir;
  // Others may pass through the folder without listing it, which the unprivileged child needs to
  // reach "out".
  fsys::permissions(dir.path(),
                    fsys::perms::owner_all | fsys::perms::group_exec | fsys::perms::others_exec);
  const std::string out = dir / "out";
  fsys::create_directory(out);
  // Removing a file needs write permission on its folder, so this older report cannot be replaced
  // and must survive.
  std::ofstream(out + "/Brevona_test_report.txt") << "an older run's report\n";
  // Root's folder is closed to nobody; our own is closed to us by its mode.
  fsys::permissions(out, ::geteuid() == 0 ? fsys::perms::owner_all | fsys::perms::group_read |
                                                fsys::perms::group_exec | fsys::perms::others_read |
                                                fsys::perms::others_exec
                                          : fsys::perms::owner_read | fsys::perms::owner_exec);
  const std::string errPath = dir / "stderr.txt";
  std::ofstream(errPath).flush();
  fsys::permissions(errPath, fsys::perms::all);
  const int status = asAnotherUser(errPath, [&] {
    FakeJob job;
    job.outcome = std::unexpected(makeError("no"));
    const int rc = runTest(Tools{}, "a.mp4", "5", out, "", job.fn());
    // 50 cannot be confused with runTest's 0 or 1, so a job that was started by mistake is noticed
    // in the parent.
    return job.called ? 50 : rc;
  });
  // Opened again so that the scratch folder's clean-up can delete what is inside.
  fsys::permissions(out, fsys::perms::owner_all);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(readAll(errPath), "Brevona test: cannot write the report: remove the older report " +
                                  out + "/Brevona_test_report.txt: Permission denied\n");
  EXPECT_EQ(readAll(out + "/Brevona_test_report.txt"), "an older run's report\n");
}

// Real jobs with the engine of this machine, on sources that end them before any encode.
class EarlyEndTest : public ::testing::Test {
protected:
  // Runs once for the whole suite, so the tests share one clip and must leave it unchanged.
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    clip_ = *dir_ / "clip.mp4";
    // Made with the system's ffmpeg: the static engine has no test sources or H.264 encoder.
    int rc =
        runCommand({"ffmpeg", "-v",      "error",     "-nostdin",
                    "-f",     "lavfi",   "-i",        "testsrc2=size=160x90:rate=10:duration=1",
                    "-f",     "lavfi",   "-i",        "sine=duration=1",
                    "-c:v",   "libx264", "-preset",   "ultrafast",
                    "-c:a",   "aac",     "-shortest", clip_});
    ASSERT_EQ(rc, 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Passes no steps, so runTest uses its real ones. Each call has its own output folder, and the
  // line is copied out before that folder is removed.
  static std::string resultOf(const std::string& source, const std::string& size) {
    ScratchDir out;
    const Tools tools = testing::realTools(BREVONA_TEST_FFMPEG, BREVONA_TEST_FFPROBE);
    EXPECT_EQ(runTest(tools, source, size, out.path(), ""), 0);
    return lastLine(readAll(out / "Brevona_test_report.txt"));
  }

  static inline ScratchDir* dir_ = nullptr;
  static inline std::string clip_;
};

TEST_F(EarlyEndTest, SourcesThatCannotBeAnalysedGiveTheReason) {
  // A missing file, a text file and an empty one fail in different ways; only the common beginning
  // is compared, as the rest is the engine's wording.
  std::ofstream(*dir_ / "notes.txt") << "this is not a video\n";
  std::ofstream(*dir_ / "empty.mp4").flush();
  for (const std::string& source :
       {*dir_ / "missing.mp4", *dir_ / "notes.txt", *dir_ / "empty.mp4"}) {
    std::string result = resultOf(source, "2");
    // The analyser's own last words, which name the file.
    EXPECT_TRUE(
        result.starts_with("RESULT: ERROR the file could not be read as a video (" + source + ": "))
        << result;
  }
}

TEST_F(EarlyEndTest, UnreadableOrUnusableSizesEndInAnError) {
  // Covers text that is no number, values that are not finite, one too large for a double, a
  // negative one and zero. All must end in the same message.
  for (const char* size : {"abc", "", "nan", "inf", "1e999", "-3", "0"}) {
    std::string result = resultOf(clip_, size);
    EXPECT_EQ(result, "RESULT: ERROR " + T("badsize")) << '"' << size << '"';
  }
  EXPECT_TRUE(fsys::exists(clip_));
}

TEST_F(EarlyEndTest, APathThroughALinkAndDotDotIsTheFileTheSystemOpens) {
  // a/link points to real/sub: "a/link/../clip.mp4" is real/clip.mp4 (the video), not
  // a/clip.mp4 (a text file), which string rules would make of it.
  ScratchDir dir;
  fsys::create_directories(dir / "real/sub");
  fsys::create_directories(dir / "a");
  fsys::copy_file(clip_, dir / "real/clip.mp4");
  std::ofstream(dir / "a/clip.mp4") << "not the video\n";
  fsys::create_directory_symlink(dir / "real/sub", dir / "a/link");
  // A target of 100 MB is far above the one-second clip, so the job ends without encoding. Opening
  // the text file instead would give the "could not be read" error.
  EXPECT_EQ(resultOf(dir / "a/link/../clip.mp4", "100"), "RESULT: ERROR already small enough");
  EXPECT_EQ(readAll(dir / "a/clip.mp4"), "not the video\n");
}

TEST_F(EarlyEndTest, AForgedNameInTheAnalysersOwnWordsStaysInsideTheResultLine) {
  ScratchDir dir;
  const std::string source = dir / "x\nRESULT: OK /x/clip.mp4 size=1 bytes\n.mp4";
  std::ofstream(source) << "this is not a video\n";
  ScratchDir out;
  const Tools tools = testing::realTools(BREVONA_TEST_FFMPEG, BREVONA_TEST_FFPROBE);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(runTest(tools, source, "2", out.path(), ""), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const auto lines = linesOf(readAll(out / "Brevona_test_report.txt"));
  // Title, source, target and result: the line feeds in the name have added no line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "source: " + escapeControls(source));
  // The analyser's last line is cut at the name's line feed; whatever it says, it stays inside
  // the program's own result line.
  EXPECT_TRUE(lines[3].starts_with("RESULT: ERROR the file could not be read as a video ("))
      << lines[3];
  EXPECT_EQ(linesOf(err).size(), 1u) << err;
}

} // namespace
} // namespace brevona
