#include "app/controller.h"
#include "app/host_scripts.h"
#include "i18n/catalog.h"
#include "tests/controller/fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace brevona::testing {
namespace {

using namespace std::chrono_literals;

class Job : public ControllerTest {
protected:
  // Loads a 100 MB source and waits for the analysis to be answered.
  void loadSource() {
    const std::string path = addSource("clip.mp4", probeReport(100 * 1048576));
    load(path);
    ASSERT_TRUE(window.pumpUntil([&] { return !loadReplies.empty(); }));
    ASSERT_EQ(loadReplies.back(), "{}");
  }
  bool encoderStarted() const { return exists(joinPath(engine, "ffmpeg.started")); }
  std::vector<std::string> finished() const { return window.scriptsStartingWith("onFinished("); }
  std::string readRunLog() const {
    std::ifstream in(joinPath(workspace, "run.log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(Job, OneAtATimeCancelAndTheLastResult) {
  // An earlier success left a result; a refused start keeps it.
  {
    std::lock_guard lock(app->mu);
    app->lastOut = "/videos/old_Brevona_25MB.mp4";
  }
  app->start(25, false, "");
  window.pump();
  EXPECT_EQ(window.scripts, std::vector<std::string>{R"(onFinished(false,"",false))"});
  app->showResult();
  EXPECT_EQ(calls.shown, std::vector<std::string>{"/videos/old_Brevona_25MB.mp4"});

  loadSource();
  writeFile(joinPath(workspace, "run.log"), std::string(10000, 'x')); // a previous job's log
  app->start(24.5, true, "");
  ASSERT_TRUE(window.pumpUntil([&] { return encoderStarted(); }));
  app->showResult(); // the accepted start cleared the last result
  EXPECT_EQ(calls.shown.size(), 1u);

  const std::size_t before = window.scripts.size();
  app->start(25, false, "25MB");
  window.pump();
  ASSERT_EQ(window.scripts.size(), before + 1);
  EXPECT_EQ(window.scripts.back(), R"(onFinished(false,"",false))");
  EXPECT_EQ(finished().size(), 2u) << "only the two refusals so far; the job goes on";

  app->cancel();
  ASSERT_TRUE(window.pumpUntil([&] { return finished().size() == 3; }));
  EXPECT_EQ(finished().back(), failedScript("Cancelled. Nothing was saved."));
  EXPECT_EQ(window.scripts.back(), finished().back()) << "onFinished is the job's last script";
  ASSERT_TRUE(app->waitIdle(30s));

  app->showResult();
  EXPECT_EQ(calls.shown.size(), 1u) << "a cancelled job leaves nothing to show";
  const std::string log = readRunLog();
  EXPECT_TRUE(log.starts_with("source: ")) << log.substr(0, 80);
  EXPECT_EQ(log.find("xxxx"), std::string::npos);
  EXPECT_TRUE(jobFolders().empty());
  EXPECT_FALSE(window.scriptsStartingWith("onProgress(0.0000,").empty());
  app->cancel(); // without a job: nothing happens
  window.pump();
  EXPECT_EQ(finished().size(), 3u);
}

TEST_F(Job, ShutdownDuringAJobLeavesNoJobFolder) {
  loadSource();
  writeFile(joinPath(engine, "ffmpeg.slowexit"), "");
  app->start(25, false, "");
  ASSERT_TRUE(window.pumpUntil([&] { return encoderStarted(); }));
  ASSERT_EQ(jobFolders().size(), 1u);

  app->shutdown(300ms, 5s);
  EXPECT_TRUE(jobFolders().empty()) << "the job's folder outlived the window";
  EXPECT_TRUE(app->waitIdle(0s));
  EXPECT_EQ(app->window(), nullptr);
}

TEST_F(Job, ShutdownWaitsForAJobWhoseCleanUpIsSlow) {
  // A job that, once cancelled, needs a second to wind down (as one copying its result beside
  // the source does) before it removes its folder. Closing the window must not outrun it.
  const std::string folder = joinPath(root, "Brevona-job-7");
  app->compress = [folder](const Tools&, const Context& ctx, const std::string&, Options, LogSink&,
                           const ProgressFn&) -> Expected<Result> {
    ::mkdir(folder.c_str(), 0700);
    while (!ctx.done())
      std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(1s);
    ::rmdir(folder.c_str());
    return std::unexpected(errCancelled());
  };
  setInfo(MediaInfo{});
  app->start(25, false, "");
  while (!exists(folder))
    std::this_thread::sleep_for(5ms);

  app->shutdown(300ms, 5s);
  EXPECT_FALSE(exists(folder)) << "the job's folder outlived the window";
  EXPECT_TRUE(app->waitIdle(0s));
}

TEST_F(Job, AnAbsurdSizeFromThePageIsRefusedByTheJobNotByUndefinedArithmetic) {
  loadSource();
  app->start(1e300, false, "");
  ASSERT_TRUE(window.pumpUntil([&] { return !finished().empty(); }));
  EXPECT_EQ(finished().back(), failedScript("This video already fits the limit. Nothing to do."));
}

TEST_F(Job, ProgressIsThrottledAndWrittenWithAPoint) {
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is not installed";
  SetLang("de");
  App::Clock::time_point t{};
  app->now = [&t] { return t; };
  const ProgressFn report = app->progressReporter();
  struct Step {
    int atMs;
    double fraction;
  };
  const Step steps[] = {{0, 0},     {100, 0.1},  {149, 0.2}, {150, 0.3}, {151, 1},
                        {152, 0.4}, {300, 0.45}, {301, 0.5}, {302, 1}};
  for (const auto& s : steps) {
    t = App::Clock::time_point{} + std::chrono::milliseconds(s.atMs);
    report("Kodierung …", s.fraction);
  }
  window.pump();
  std::setlocale(LC_ALL, "C");
  SetLang("en");
  // The time left is unknown this early (-1), and 0 at the end; the fraction never goes back, so
  // the fourth report holds the last one's 1.
  const std::vector<std::string> want = {
      R"(onProgress(0.0000,"Kodierung …",-1.0))", R"(onProgress(0.3000,"Kodierung …",-1.0))",
      R"(onProgress(1.0000,"Kodierung …",0.0))", R"(onProgress(0.5000,"Kodierung …",0.0))",
      R"(onProgress(1.0000,"Kodierung …",0.0))"};
  EXPECT_EQ(window.scripts, want);
}

TEST_F(Job, ShowResultWithoutAFileManagerSaysWhereTheFileIs) {
  const std::string saved = "/videos/a \"b\"_Brevona_25MB.mp4";
  {
    std::lock_guard lock(app->mu);
    app->lastOut = saved;
  }
  app->showResult();
  window.pump();
  EXPECT_TRUE(window.scripts.empty()) << "a file manager showed it: nothing to say";
  calls.noFileManager = true;
  app->showResult();
  window.pump();
  EXPECT_EQ(window.scripts, std::vector<std::string>{noticeScript(T("savedhere", saved))});
  EXPECT_EQ(window.scripts.back(),
            R"(onNotice("The result is saved here: /videos/a \"b\"_Brevona_25MB.mp4"))");
}

// The time left is the job's, from the job's fraction at the speed of the running encode: a
// correction after a quick first encode is measured by its own, slower speed, not the first
// encode's end ("about 3 s left" before a 95 s correction) nor the job's average.
TEST_F(Job, TimeLeftIsTheJobsAtTheRunningEncodesSpeed) {
  App::Clock::time_point t{};
  app->now = [&t] { return t; };
  const ProgressFn report = app->progressReporter();
  // The job at 0.85 after its first encode; the correction runs from there to 0.91 in 100 s.
  struct Step {
    int atS;
    const char* message;
    double fraction, step;
  };
  const Step steps[] = {{0, "Encoding …", 0.07, 0},
                        {50, "Encoding …", 0.46, 0.5},
                        {100, "Encoding …", 0.85, 1},
                        {100, "Correction 1 …", 0.85, 0},
                        {104, "Correction 1 …", 0.8524, 0.04},
                        {125, "Correction 1 …", 0.865, 0.25},
                        {150, "Correction 1 …", 0.88, 0.5},
                        {199, "Correction 1 …", 0.9094, 0.99},
                        {200, "Saving …", 0.99, -1}};
  for (const auto& s : steps) {
    t = App::Clock::time_point{} + std::chrono::seconds(s.atS);
    report(s.message, s.fraction, s.step);
  }
  window.pump();
  const std::vector<std::string> want = {
      // Unknown at first; then 0.0078 of the job a second.
      R"(onProgress(0.0700,"Encoding …",-1.0))", R"(onProgress(0.4600,"Encoding …",69.2))",
      R"(onProgress(0.8500,"Encoding …",19.2))",
      // The correction's first report comes within 150 ms of the last and is dropped; from its
      // fourth second on, its own 0.0006 a second counts.
      R"(onProgress(0.8524,"Correction 1 …",246.0))",
      R"(onProgress(0.8650,"Correction 1 …",225.0))",
      R"(onProgress(0.8800,"Correction 1 …",200.0))",
      R"(onProgress(0.9094,"Correction 1 …",151.0))",
      // Outside an encode, the job's average: 0.0046 a second.
      R"(onProgress(0.9900,"Saving …",2.2))"};
  EXPECT_EQ(window.scripts, want);
}

} // namespace
} // namespace brevona::testing
