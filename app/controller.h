#pragma once
// The application controller: the host's side of the window. It picks a video, analyses it in the
// background, previews the plan for a target size, runs one job at a time and reports progress
// and outcome to the page. No toolkit code: the window is reached through platform::Window, and
// the desktop services through `Desktop`, so that tests can stand both in.
//
// Threads: the bound operations run on the UI thread; each analysis runs on a thread of its own,
// the job on another. `mu` guards src, info, stop and lastOut and is held only for short reads and
// writes, never while a dialog, an analysis, a plan or a job runs.

#include "app/platform/window.h"
#include "common/context.h"
#include "common/log_sink.h"
#include "engine/types.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace brevona {

// The desktop services behind choose, showResult and openWeb.
struct Desktop {
  std::function<std::optional<platform::FileChoice>(
      platform::Window* owner, const std::string& title, const std::string& allFilesLabel)>
      chooseVideo;
  // `failed` runs (on the UI thread) when neither a file manager nor the folder could be shown.
  std::function<void(const std::string& path, std::function<void()> failed)> showInFileManager;
  std::function<void(const std::string& uri)> openUri;
};

struct ChoiceReply {
  std::string path; // UTF-8 form of the chosen path
  std::string name; // UTF-8 form of its last component
};

struct DescribeReply {
  std::string text;
  bool canStart = false;
};

// The page's last outcome line and result size, made again in the current language after a
// language change; each empty where there is nothing the host can say again.
struct SaidAgain {
  std::string message; // the job's outcome, or the later notice beside it
  std::string size;    // the saved result's size ("24.31 MB")
};

struct AboutReply {
  std::string title;
  std::string text;
};

// Num(decimals, x) without trailing zeros and then without a trailing decimal separator
// (29.97 -> "29.97", 30 -> "30", 25.5 -> "25.5").
[[nodiscard]] std::string trimmedNum(int decimals, double x);

class App : public std::enable_shared_from_this<App> {
public:
  using Clock = std::chrono::steady_clock;

  App(Tools tools, std::string tmp, Desktop desktop);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Written once before the window loop, read without the lock.
  Tools tools;
  std::string tmp; // the workspace; the run log goes there
  Desktop desktop;
  // The clock of the progress throttle and the job's elapsed time; tests replace it.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  Clock::duration probeLimit = std::chrono::seconds(60);
  // The engine's planning and job; tests replace them to reach plans and clean-ups that real
  // inputs make rare.
  std::function<Expected<Plan>(const MediaInfo&, std::string_view, const Options&)> plan;
  std::function<Expected<Result>(const Tools&, const Context&, const std::string&, Options,
                                 LogSink&, const ProgressFn&)>
      compress;

  std::mutex mu;
  std::string src;                       // path of the latest load, as the system spells it
  std::shared_ptr<const MediaInfo> info; // analysis of src; null while running or failed
  std::function<void()> stop;            // cancels the running job; empty when idle
  std::string lastOut;                   // latest saved result; empty from a start to its success

  // The window scripts go to. Set before the loop; cleared at shutdown, after which scripts are
  // dropped (tasks that outlive the window then write nowhere).
  void attachWindow(platform::Window* window);
  [[nodiscard]] platform::Window* window() const { return window_.load(); }

  [[nodiscard]] std::optional<ChoiceReply> choose();
  // Starts the analysis of `path`; `answer` gets its reply (loadedReply) on the analysis task.
  using LoadAnswer = std::function<void(const std::string& reply)>;
  void load(const std::string& path, LoadAnswer answer);
  [[nodiscard]] DescribeReply describe(double mb, bool sharpen);
  void start(double mb, bool sharpen, const std::string& label);
  void cancel();
  void showResult();

  // A file from outside the dialog (the command line, a drop) is chosen as if picked there; a
  // non-empty `notice` is shown with it. UI thread.
  void takeFile(const platform::FileChoice& file, const std::string& notice = {});
  // The same for a file named before the page has loaded: the start-up script that chooses it
  // once the page is there. UI thread.
  [[nodiscard]] std::string takeFileOnLoad(const platform::FileChoice& file,
                                           const std::string& notice = {});
  // The start-up script that shows `notice` for a moment once the page is there, as after a drop.
  [[nodiscard]] static std::string noticeOnLoad(const std::string& notice);
  // Drops on the window: a drop while a job runs is refused and the job goes on; of several
  // files the first is taken; addresses that are not local files are refused. UI thread.
  void dragOver(bool over);
  void drop(const platform::Drop& drop);

  // The last outcome or notice sent to the page and the last result's size, in the current
  // language. A failure's reason was put in words when it happened and is not said again.
  [[nodiscard]] SaidAgain sayAgain();

  // Queues `script` for evaluation on the UI thread. Any thread.
  void eval(std::string script);

  // The progress callback of one job: drops reports within kProgressGap of the last one sent unless
  // the fraction is 1; the first is always sent. Each report carries the job's time left
  // (TimeLeft, over every report), or -1 while it cannot be told. Called on the job's task only.
  [[nodiscard]] ProgressFn progressReporter();

  // Shutdown: cancels a running job, sleeps `pause`, then waits up to `cleanupLimit` for the job
  // to finish its clean-up (its folder lies outside the workspace), and detaches the window.
  void shutdown(Clock::duration pause, Clock::duration cleanupLimit);

  // Waits up to `limit` until no job runs; true when idle.
  [[nodiscard]] bool waitIdle(Clock::duration limit);

private:
  struct Job;
  void runJob(std::shared_ptr<Job> job);
  void analyse(std::string path, const LoadAnswer& answer);
  [[nodiscard]] std::string rawPathFor(const std::string& path);

  std::atomic<platform::Window*> window_{nullptr};
  std::mutex windowMu_; // serialises dispatch against detaching the window
  std::condition_variable idle_;
  std::optional<platform::FileChoice> chosen_; // the last dialog answer; UI thread only
  // What the page was last told about a job, in words of the current language.
  void said(std::function<std::string()> message, std::function<std::string()> size);
  std::mutex saidMu_;
  std::function<std::string()> saidMessage_;
  std::function<std::string()> saidSize_;
};

// Opens the maker's web address.
void openWeb(const Desktop& desktop);

// The about box in the current language, with the licence notice (licenceNotice) at its end.
[[nodiscard]] AboutReply about();

} // namespace brevona
