/*
 * Carries a video from choice through analysis and preview to a finished job, and tells the page
 * about each step. load stores the path and fills `info` from a detached thread; describe and
 * start depend on that analysis. start claims the single job slot by setting `stop`, runJob does
 * the work on its own thread and frees the slot at the end. Messages for the page go through eval,
 * which queues them on the window. The threads share ownership of the App, so it must be held by a
 * shared_ptr.
 */
#include "app/controller.h"

#include "app/host_scripts.h"
#include "app/licence_notice.h"
#include "app/time_left.h"
#include "common/context.h"
#include "common/file_log.h"
#include "common/fs.h"
#include "common/log_sink.h"
#include "common/megabytes.h"
#include "engine/job.h"
#include "engine/plan.h"
#include "engine/probe.h"
#include "engine/save.h"
#include "i18n/catalog.h"
#include "i18n/product.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <stop_token>
#include <thread>
#include <utility>

namespace brevona {

namespace {

// Appends a line of the preview text.
void addLine(std::string& text, const std::string& line) {
  text += '\n';
  text += line;
}

constexpr auto kProgressGap = std::chrono::milliseconds(150);

double toMB(std::int64_t bytes) {
  return static_cast<double>(bytes) / kBytesPerMB;
}

// The run log: "run.log" in the workspace, created or truncated for each job. Write failures are
// ignored; the log is a side channel the user cannot act on.
std::unique_ptr<LogSink> openRunLog(const std::string& workspace) {
  // A log that cannot be opened is replaced by a NullLog, so the job runs all the same.
  const std::string path = joinPath(workspace, "run.log");
  const int fd = createOrTruncate(path, 0644);
  if (fd < 0) return std::make_unique<NullLog>();
  return std::make_unique<FileLog>(fd);
}

std::string outcomeText(const Error& e) {
  if (e.isCancelled()) return T("cancelled");
  if (e.isAlreadySmall()) return T("nothing");
  return T("failed") + " " + e.message;
}

} // namespace

// Works on the text in two passes: "30.00" loses its zeros to become "30.", then the separator to
// become "30". Both separators are handled because the number's form may use either. `decimals`
// must be at least 1, or the zeros of a whole number such as 30 would be cut.
std::string trimmedNum(int decimals, double x) {
  std::string s = Num(decimals, x);
  while (!s.empty() && s.back() == '0')
    s.pop_back();
  while (!s.empty() && (s.back() == '.' || s.back() == ','))
    s.pop_back();
  return s;
}

// What one run needs, shared between start and the job thread. start fills it completely before
// the thread begins, so its fields need no lock.
struct App::Job {
  std::stop_source stopSource;
  std::string source;
  Options options;
  Clock::time_point started;
};

App::App(Tools t, std::string workspace, Desktop d)
    : tools(std::move(t)), tmp(std::move(workspace)), desktop(std::move(d)), plan(MakePlanFor),
      compress(Compress) {}

App::~App() = default;

// The pointer is atomic, yet the lock is still needed: it makes a detach wait for an eval that is
// in the middle of dispatching to the old window.
void App::attachWindow(platform::Window* w) {
  std::lock_guard lock(windowMu_);
  window_.store(w);
}

void App::eval(std::string script) {
  std::lock_guard lock(windowMu_);
  platform::Window* w = window_.load();
  if (w == nullptr) return;
  // The queued call holds only a weak reference, so it does not prolong the App's life. It reads
  // window_ afresh because the window may have been detached since the script was queued.
  w->dispatch([weak = weak_from_this(), s = std::move(script)] {
    const auto self = weak.lock();
    if (!self) return;
    if (platform::Window* win = self->window_.load()) win->eval(s);
  });
}

std::optional<ChoiceReply> App::choose() {
  const bool de = curLang() == "de";
  const std::string title = de ? "Video auswählen" : "Choose a video";
  const std::string allFiles = de ? "Alle Dateien" : "All files";
  if (!desktop.chooseVideo) return std::nullopt;
  auto choice = desktop.chooseVideo(window(), title, allFiles);
  if (!choice) return std::nullopt;
  // Remembered so that rawPathFor can turn the page's UTF-8 path back into the system's spelling.
  chosen_ = *choice;
  return ChoiceReply{choice->utf8Path, choice->utf8Name};
}

// File names need not be UTF-8; the page only ever sees the UTF-8 form of the chosen path, so a
// load of exactly that text means the file as the system named it.
std::string App::rawPathFor(const std::string& path) {
  if (chosen_ && chosen_->utf8Path == path) return chosen_->path;
  return path;
}

void App::load(const std::string& path, LoadAnswer answer) {
  const std::string raw = rawPathFor(path);
  {
    // Path and analysis change together under the lock, so describe and start never pair the new
    // path with the old analysis.
    std::lock_guard lock(mu);
    src = raw;
    info.reset();
  }
  std::thread([self = shared_from_this(), raw, answer = std::move(answer)] {
    self->analyse(raw, answer);
  }).detach();
}

void App::analyse(std::string path, const LoadAnswer& answer) {
  std::optional<std::string> failure;
  try {
    const Context ctx = Context{}.withTimeout(probeLimit);
    auto result = Probe(tools, ctx, path);
    if (result) {
      std::lock_guard lock(mu);
      // A newer load may have replaced src meanwhile; this result is then dropped, though its own
      // caller still gets an answer.
      if (src == path) info = std::make_shared<const MediaInfo>(std::move(*result));
    } else {
      failure = T("unusable", result.error());
    }
  } catch (const std::exception&) {
    failure = T("unusable", T("e_unknown"));
  }
  // Answered after success and failure alike, with `mu` released, so the callback may call back
  // into the App.
  if (answer) answer(loadedReply(failure));
}

DescribeReply App::describe(double mb, bool sharpen) {
  std::shared_ptr<const MediaInfo> in;
  {
    // Copying the pointer keeps this analysis alive while the plan is made without the lock, even
    // if a new load resets `info`.
    std::lock_guard lock(mu);
    in = info;
  }
  if (!in) return {};

  DescribeReply reply;
  reply.text = T("original", in->Width, in->Height, trimmedNum(2, in->FPS), fmtDur(in->Duration),
                 Num(1, toMB(in->Size)));
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. 1 and
  // 4000 themselves are allowed. A target equal to the file's size already counts as fitting, and
  // only a successful plan sets canStart.
  if (!(mb >= 1 && mb <= 4000)) {
    addLine(reply.text, T("badsize"));
  } else if (const std::int64_t target = bytesFromMB(mb); target >= in->Size) {
    addLine(reply.text, T("fits"));
  } else {
    Options options;
    options.TargetBytes = target;
    options.Sharpen = sharpen;
    auto planned = plan(*in, "mf", options);
    if (!planned) {
      addLine(reply.text, planned.error().message);
    } else {
      addLine(reply.text, T("planned", planned->OutW, planned->OutH, NumMB(toMB(target))));
      if (planned->OutFPS > 0) reply.text += T("lowfps", trimmedNum(1, planned->OutFPS));
      if (planned->LowQuality) reply.text += T("soft");
      reply.canStart = true;
    }
  }
  if (in->HDR) addLine(reply.text, T("hdr"));
  return reply;
}

void App::start(double mb, bool sharpen, const std::string& label) {
  auto job = std::make_shared<Job>();
  bool accepted = false;
  {
    std::lock_guard lock(mu);
    // A set `stop` means the slot is taken. Testing and setting it under one lock keeps two starts
    // from both being accepted.
    if (info && !src.empty() && !stop) {
      // Copies of a stop_source share one state, so this request reaches the token that runJob
      // hands to the engine.
      stop = [ss = job->stopSource]() mutable { ss.request_stop(); };
      lastOut.clear();
      job->source = src;
      accepted = true;
    }
  }
  if (!accepted) {
    // A refused start still ends with a finish message, here with empty text, and leaves the
    // running job and the remembered outcome alone.
    eval(failedScript(""));
    return;
  }
  job->options.TargetBytes = bytesFromMB(mb);
  job->options.Sharpen = sharpen;
  job->options.Label = label.empty() ? SizeLabel(mb) : label;
  job->started = now();
  try {
    std::thread([self = shared_from_this(), job] { self->runJob(job); }).detach();
  } catch (const std::exception&) {
    // No task, no job: free the slot so that a later start can try again.
    {
      std::lock_guard lock(mu);
      stop = nullptr;
    }
    // Wakes a waitIdle that saw the slot taken for the moment before the thread failed to start.
    idle_.notify_all();
    eval(failedScript(T("failed") + " " + T("e_unknown")));
  }
}

void App::runJob(std::shared_ptr<Job> job) {
  try {
    auto log = openRunLog(tmp);
    Context ctx;
    ctx.stop = job->stopSource.get_token();
    auto result = compress(tools, ctx, job->source, job->options, *log, progressReporter());
    if (!result) {
      const Error& e = result.error();
      if (e.isCancelled() || e.isAlreadySmall()) {
        // Both of these outcomes have texts without a reason, so they can be made again in another
        // language from the error alone.
        said([e] { return outcomeText(e); }, {});
      } else {
        said({}, {});
      }
      eval(failedScript(outcomeText(e)));
    } else {
      {
        // Stored before the page hears of the success, so that a showResult called in response
        // finds the path.
        std::lock_guard lock(mu);
        lastOut = result->Path;
      }
      const double seconds = std::chrono::duration<double>(now() - job->started).count();
      const std::string size = Num(2, toMB(result->Size));
      const std::string name = lastPathComponent(result->Path);
      const double mb = toMB(result->Size);
      const std::int64_t w = result->Plan.OutW;
      const std::int64_t h = result->Plan.OutH;
      // The closures keep the raw values and format them on each call, so duration, numbers and
      // wording all follow the language in force when sayAgain runs.
      said([=] { return T("done", fmtDur(seconds), name, Num(2, mb), w, h); },
           [mb] { return Num(2, mb) + " MB"; });
      eval(succeededScript(T("done", fmtDur(seconds), name, size, w, h), size + " MB"));
    }
    // The log is closed before the slot is freed, since the next job truncates the same run.log.
    log.reset();
  } catch (const std::exception&) {
    eval(failedScript(T("failed") + " " + T("e_unknown")));
  }
  job->stopSource.request_stop();
  {
    std::lock_guard lock(mu);
    // Reached after an exception as well. Until this point a new start is refused and waitIdle
    // keeps waiting.
    stop = nullptr;
  }
  idle_.notify_all();
}

ProgressFn App::progressReporter() {
  return [self = shared_from_this(), last = std::optional<Clock::time_point>(),
          estimate = TimeLeft()](const std::string& message, double fraction, double step) mutable {
    const auto t = self->now();
    // Every report feeds the estimate, also those that are not sent.
    estimate.report(t, message, fraction, step);
    // `last` moves only when a report is sent. After one at 0 ms, a report at 100 ms is dropped
    // and one at 150 ms goes out.
    if (last && t - *last < kProgressGap && fraction < 1) return;
    last = t;
    // The job's time left, -1 while it cannot be told yet; the page counts it down.
    self->eval(progressScript(fraction, message, estimate.left(t).value_or(-1)));
  };
}

void App::cancel() {
  // Only asks the job to stop. The slot stays taken until runJob has finished, so a start straight
  // after a cancel can still be refused.
  std::lock_guard lock(mu);
  if (stop) stop();
}

void App::showResult() {
  std::string path;
  {
    std::lock_guard lock(mu);
    path = lastOut;
  }
  if (path.empty() || !desktop.showInFileManager) return;
  // Without a file manager or a folder opener the user still learns where the file is.
  desktop.showInFileManager(path, [weak = weak_from_this(), path] {
    const auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->saidMu_);
      // Replaces the message alone; the size of the saved result stays as it was.
      self->saidMessage_ = [path] { return T("savedhere", path); };
    }
    self->eval(noticeScript(T("savedhere", path)));
  });
}

void App::said(std::function<std::string()> message, std::function<std::string()> size) {
  std::lock_guard lock(saidMu_);
  saidMessage_ = std::move(message);
  saidSize_ = std::move(size);
}

SaidAgain App::sayAgain() {
  std::lock_guard lock(saidMu_);
  // The closures run while saidMu_ is held, so they must not call said or sayAgain themselves.
  return {saidMessage_ ? saidMessage_() : std::string(), saidSize_ ? saidSize_() : std::string()};
}

void App::takeFile(const platform::FileChoice& file, const std::string& notice) {
  // Set before the script goes out, so the load that follows can already find the raw path.
  chosen_ = file;
  eval(chosenScript(file.utf8Path, file.utf8Name, notice));
}

std::string App::takeFileOnLoad(const platform::FileChoice& file, const std::string& notice) {
  chosen_ = file;
  return "addEventListener('DOMContentLoaded',()=>{" +
         chosenScript(file.utf8Path, file.utf8Name, notice) + "});";
}

std::string App::noticeOnLoad(const std::string& notice) {
  return "addEventListener('DOMContentLoaded',()=>{" + dropNoticeScript(notice) + "});";
}

void App::dragOver(bool over) {
  eval(dragOverScript(over));
}

void App::drop(const platform::Drop& d) {
  bool busy = false;
  {
    std::lock_guard lock(mu);
    busy = static_cast<bool>(stop);
  }
  if (busy) {
    eval(dropNoticeScript(T("dropbusy")));
    return;
  }
  if (d.files.empty()) {
    // A drop with neither files nor foreign addresses passes without a message.
    if (d.notLocal > 0) eval(dropNoticeScript(T("droplocal")));
    return;
  }
  const std::size_t count = d.files.size() + d.notLocal;
  // Foreign addresses count as well: one local file and one web address make 2, so the notice
  // appears although only one file could be taken.
  takeFile(d.files.front(), count > 1 ? T("dropfirst", count, d.files.front().utf8Name) : "");
}

void App::shutdown(Clock::duration pause, Clock::duration cleanupLimit) {
  // Cancelling comes first so that the wait can end early; detaching comes last so that the job's
  // closing scripts still have a window to go to.
  cancel();
  std::this_thread::sleep_for(pause);
  // The job folder lies outside the workspace and nothing later removes it: let the job's own
  // clean-up finish before the process goes.
  (void)waitIdle(cleanupLimit);
  attachWindow(nullptr);
}

bool App::waitIdle(Clock::duration limit) {
  std::unique_lock lock(mu);
  // Gives the state of the slot at the end, so an idle App returns true at once, even with a limit
  // of zero.
  return idle_.wait_for(lock, limit, [this] { return !stop; });
}

void openWeb(const Desktop& desktop) {
  if (desktop.openUri) desktop.openUri(std::string(makerWeb()));
}

AboutReply about() {
  AboutReply reply;
  reply.title = T("abouttitle", appName);
  std::string text = T("abouttext", appName, appVersion, appName);
  std::string joined;
  joined.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the '\r' of each "\r\n" pair, so "a\r\nb" becomes "a\nb"; a '\r' on its own stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    joined += text[i];
  }
  reply.text = joined + "\n\n" + licenceNotice();
  return reply;
}

} // namespace brevona
