#include "app/controller.h"

#include "app/bridge.h"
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
#include "resources/engine/engine_images.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <stop_token>
#include <thread>
#include <unistd.h>
#include <utility>

namespace brevona {

namespace {

// Appends a line of the preview text.
void addLine(std::string& text, const std::string& line) {
  text += '\n';
  text += line;
}

constexpr auto kProgressGap = std::chrono::milliseconds(150);

double toMB(std::int64_t bytes) { return static_cast<double>(bytes) / kBytesPerMB; }

// The run log: "run.log" in the workspace, created or truncated for each job. Write failures are
// ignored; the log is a side channel the user cannot act on.
std::unique_ptr<LogSink> openRunLog(const std::string& workspace) {
  const std::string path = joinPath(workspace, "run.log");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::make_unique<NullLog>();
  return std::make_unique<FileLog>(fd);
}

std::string outcomeText(const Error& e) {
  if (e.isCancelled()) return T("cancelled");
  if (e.isAlreadySmall()) return T("nothing");
  return T("failed") + " " + e.message;
}

} // namespace

std::string trimmedNum(int decimals, double x) {
  std::string s = Num(decimals, x);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && (s.back() == '.' || s.back() == ',')) s.pop_back();
  return s;
}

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

void App::attachWindow(platform::Window* w) {
  std::lock_guard lock(windowMu_);
  window_.store(w);
}

void App::eval(std::string script) {
  std::lock_guard lock(windowMu_);
  platform::Window* w = window_.load();
  if (w == nullptr) return;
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
      if (src == path) info = std::make_shared<const MediaInfo>(std::move(*result));
    } else {
      failure = T("unusable", result.error());
    }
  } catch (const std::exception&) {
    failure = T("unusable", T("e_unknown"));
  }
  if (answer) answer(loadedReply(failure));
}

DescribeReply App::describe(double mb, bool sharpen) {
  std::shared_ptr<const MediaInfo> in;
  {
    std::lock_guard lock(mu);
    in = info;
  }
  if (!in) return {};

  DescribeReply reply;
  reply.text = T("original", in->Width, in->Height, trimmedNum(2, in->FPS), fmtDur(in->Duration),
                 Num(1, toMB(in->Size)));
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
      addLine(reply.text, T("planned", planned->OutW, planned->OutH, Num(1, toMB(target))));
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
    if (info && !src.empty() && !stop) {
      stop = [ss = job->stopSource]() mutable { ss.request_stop(); };
      lastOut.clear();
      job->source = src;
      accepted = true;
    }
  }
  if (!accepted) {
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
      eval(failedScript(outcomeText(result.error())));
    } else {
      {
        std::lock_guard lock(mu);
        lastOut = result->Path;
      }
      const double seconds = std::chrono::duration<double>(now() - job->started).count();
      const std::string size = Num(2, toMB(result->Size));
      eval(succeededScript(T("done", fmtDur(seconds), lastPathComponent(result->Path), size,
                             result->Plan.OutW, result->Plan.OutH),
                           size + " MB"));
    }
    log.reset();
  } catch (const std::exception&) {
    eval(failedScript(T("failed") + " " + T("e_unknown")));
  }
  job->stopSource.request_stop();
  {
    std::lock_guard lock(mu);
    stop = nullptr;
  }
  idle_.notify_all();
}

ProgressFn App::progressReporter() {
  struct Encode {
    std::string message;
    Clock::time_point started;
    double step = 0;
  };
  return [self = shared_from_this(), last = std::optional<Clock::time_point>(),
          encode = std::optional<Encode>()](const std::string& message, double fraction,
                                            double step) mutable {
    const auto t = self->now();
    // An encode's time left comes from its own fraction and time: the job's fraction covers
    // several encodes of unknown number, and would say "almost done" before every correction.
    std::optional<double> left;
    if (step >= 0) {
      if (!encode || encode->message != message || step < encode->step)
        encode = Encode{message, t, step};
      encode->step = step;
      left = encodeTimeLeft(std::chrono::duration<double>(t - encode->started).count(), step);
    } else {
      encode.reset();
    }
    if (last && t - *last < kProgressGap && fraction < 1) return;
    last = t;
    self->eval(progressScript(fraction, message, left));
  };
}

double encodeTimeLeft(double elapsed, double step) {
  if (step < 0.03 || elapsed < 8) return -1;
  if (step >= 1) return 0;
  return std::max(1.0, elapsed * (1 - step) / step);
}

void App::cancel() {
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
    if (const auto self = weak.lock()) self->eval(noticeScript(T("savedhere", path)));
  });
}

void App::takeFile(const platform::FileChoice& file, const std::string& notice) {
  chosen_ = file;
  eval(chosenScript(file.utf8Path, file.utf8Name, notice));
}

std::string App::takeFileOnLoad(const platform::FileChoice& file) {
  chosen_ = file;
  return "addEventListener('DOMContentLoaded',()=>{" +
         chosenScript(file.utf8Path, file.utf8Name, "") + "});";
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
    if (d.notLocal > 0) eval(dropNoticeScript(T("droplocal")));
    return;
  }
  const std::size_t count = d.files.size() + d.notLocal;
  takeFile(d.files.front(), count > 1 ? T("dropfirst", count, d.files.front().utf8Name) : "");
}

void App::shutdown(Clock::duration pause, Clock::duration cleanupLimit) {
  cancel();
  std::this_thread::sleep_for(pause);
  // The job folder lies outside the workspace and nothing later removes it: let the job's own
  // clean-up finish before the process goes.
  (void)waitIdle(cleanupLimit);
  attachWindow(nullptr);
}

bool App::waitIdle(Clock::duration limit) {
  std::unique_lock lock(mu);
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
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    joined += text[i];
  }
  reply.text = joined + "\n\n" + licenceNotice();
  return reply;
}

} // namespace brevona

namespace brevona {

namespace {

constexpr std::string_view kClearBsd =
    "The Clear BSD License\n"
    "Copyright (c) 2021, Alliance for Open Media. All rights reserved.\n"
    "Redistribution and use in source and binary forms, with or without modification, are "
    "permitted (subject to the limitations in the disclaimer below) provided that the following "
    "conditions are met:\n"
    "* Redistributions of source code must retain the above copyright notice, this list of "
    "conditions and the following disclaimer.\n"
    "* Redistributions in binary form must reproduce the above copyright notice, this list of "
    "conditions and the following disclaimer in the documentation and/or other materials "
    "provided with the distribution.\n"
    "* Neither the name of the copyright holder nor the names of its contributors may be used to "
    "endorse or promote products derived from this software without specific prior written "
    "permission.\n"
    "NO EXPRESS OR IMPLIED LICENSES TO ANY PARTY'S PATENT RIGHTS ARE GRANTED BY THIS LICENSE. THIS "
    "SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS IS\" AND ANY EXPRESS OR "
    "IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY "
    "AND FITNESS FOR A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER "
    "OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR "
    "CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE GOODS OR "
    "SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY "
    "THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR "
    "OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE "
    "POSSIBILITY OF SUCH DAMAGE.\n";

// The line of `text` that starts with `prefix`, without the prefix; empty when there is none.
std::string_view lineAfter(std::string_view text, std::string_view prefix) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    if (line.starts_with(prefix)) return line.substr(prefix.size());
    pos = end + 1;
  }
  return {};
}

// The upstream version of the source package `pkg` in our build's "sources:" line, whose items
// read "opus 1.5.2-2", "svt-av1 2.3.0+dfsg (its original tarball)" or "ffmpeg 7:7.1.5-0+deb13u1";
// empty when the line does not name it.
std::string upstreamVersion(std::string_view sources, std::string_view pkg) {
  std::size_t pos = 0;
  while (pos < sources.size()) {
    std::size_t end = sources.find(", ", pos);
    if (end == std::string_view::npos) end = sources.size();
    const std::string_view item = sources.substr(pos, end - pos);
    if (item.size() > pkg.size() && item.starts_with(pkg) && item[pkg.size()] == ' ') {
      std::string_view v = item.substr(pkg.size() + 1);
      v = v.substr(0, v.find(' '));
      if (const std::size_t epoch = v.find(':'); epoch != std::string_view::npos)
        v.remove_prefix(epoch + 1);
      return std::string(v.substr(0, v.find_first_of("+-~")));
    }
    pos = end + 2;
  }
  return {};
}

// " VERSION" when known, else nothing.
std::string spaced(const std::string& version) {
  return version.empty() ? version : " " + version;
}

bool hasOption(std::string_view configuration, std::string_view option) {
  std::size_t pos = 0;
  while ((pos = configuration.find(option, pos)) != std::string_view::npos) {
    const std::size_t end = pos + option.size();
    const bool startOk = pos == 0 || configuration[pos - 1] == ' ';
    const bool endOk = end == configuration.size() || configuration[end] == ' ';
    if (startOk && endOk) return true;
    pos = end;
  }
  return false;
}

} // namespace

std::string licenceNoticeFor(std::string_view engineVersion) {
  std::string_view version = lineAfter(engineVersion, "ffmpeg version ");
  version = version.substr(0, version.find(' '));
  const std::string_view configuration = lineAfter(engineVersion, "configuration:");
  const bool gpl = hasOption(configuration, "--enable-gpl");
  const bool v3 = hasOption(configuration, "--enable-version3");
  const bool nonfree = hasOption(configuration, "--enable-nonfree");
  const bool svt = hasOption(configuration, "--enable-libsvtav1");
  const bool opus = hasOption(configuration, "--enable-libopus");
  const bool x264 = hasOption(configuration, "--enable-libx264");
  const bool x265 = hasOption(configuration, "--enable-libx265");
  const bool dav1d = hasOption(configuration, "--enable-libdav1d");
  // Our own build records the source packages it was made from and what it links statically.
  const std::string_view sources = lineAfter(engineVersion, "sources: ");
  const std::string_view staticLibs = lineAfter(engineVersion, "static libraries: ");
  const std::string name(appName);

  std::string licence = gpl ? (v3 ? "the GNU General Public License version 3 or later"
                                  : "the GNU General Public License version 2 or later")
                            : (v3 ? "the GNU Lesser General Public License version 3 or later"
                                  : "the GNU Lesser General Public License version 2.1 or later");
  std::string s = "Third-party components\n----------------------\n\n";
  s += name + " contains two separate programs, \"ffmpeg\" and \"ffprobe\", which it starts to "
               "analyse and convert videos. They are built from FFmpeg";
  if (!version.empty()) {
    s += ' ';
    s += version;
  }
  s += " under " + licence;
  if (gpl) s += ", because this build includes components under the GPL";
  if (nonfree) s += "; this build also includes non-free components and may not be redistributed";
  s += ".";
  std::string encoders;
  auto addEncoder = [&](std::string_view text) {
    if (!encoders.empty()) encoders += ", ";
    encoders += text;
  };
  if (svt) addEncoder("AV1 by SVT-AV1");
  if (x265) addEncoder("H.265 by x265");
  if (x264) addEncoder("H.264 by x264");
  if (!encoders.empty()) s += " Inside \"ffmpeg\", video is encoded in " + encoders;
  if (opus) s += encoders.empty() ? " Inside \"ffmpeg\", audio is encoded in Opus by libopus"
                                  : ", and audio in Opus by libopus";
  if (!encoders.empty() || opus) s += ".";
  if (dav1d) s += " AV1 video is decoded by dav1d.";
  if (!sources.empty()) {
    s += " They are built from the Debian source packages " + std::string(sources);
    if (!staticLibs.empty())
      s += " and linked statically with " + std::string(staticLibs) +
           " (zlib under the zlib licence, the GNU C Library under the GNU Lesser General Public "
           "License version 2.1 or later)";
    s += ".";
  }
  s += " The complete corresponding source code of FFmpeg and of the libraries built into it, and "
       "the exact build configuration, are available from the publisher on request. The licence "
       "texts can be read at https://www.gnu.org/licenses/.\n";
  if (!configuration.empty()) s += "FFmpeg build configuration:" + std::string(configuration) + "\n";
  s += "\nThe fonts are Inter and Jost, under the SIL Open Font License 1.1 "
       "(https://openfontlicense.org). The user interface is shown by WebKitGTK, under the GNU "
       "Lesser General Public License version 2.1 and BSD licences (https://webkitgtk.org).\n";
  if (svt) {
    s += "\n";
    s += kClearBsd;
    s += "SVT-AV1" + spaced(upstreamVersion(sources, "svt-av1")) +
         ": https://gitlab.com/AOMediaCodec/SVT-AV1 - Alliance for Open Media Patent "
         "License 1.0: https://aomedia.org/license/patent-license/\n";
  }
  if (opus) {
    s += "\nlibopus" + spaced(upstreamVersion(sources, "opus")) +
         ": https://opus-codec.org - BSD 3-Clause License; Copyright (c) 2001-2023 Xiph.Org, "
         "Skype Limited, Octasic, Jean-Marc Valin, Timothy B. Terriberry, CSIRO, Gregory Maxwell, "
         "Mark Borgerding, Erik de Castro Lopo, Mozilla, Amazon.\n";
  }
  if (dav1d) {
    s += "\ndav1d" + spaced(upstreamVersion(sources, "dav1d")) +
         ": https://code.videolan.org/videolan/dav1d - BSD 2-Clause License; Copyright "
         "(c) 2018-2019, VideoLAN and dav1d authors. Redistribution and use in source and binary "
         "forms, with or without modification, are permitted provided that the following "
         "conditions are met: 1. Redistributions of source code must retain the above copyright "
         "notice, this list of conditions and the following disclaimer. 2. Redistributions in "
         "binary form must reproduce the above copyright notice, this list of conditions and the "
         "following disclaimer in the documentation and/or other materials provided with the "
         "distribution. THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS "
         "IS\" AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED "
         "WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE ARE DISCLAIMED. IN NO "
         "EVENT SHALL THE COPYRIGHT OWNER OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT, "
         "INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, "
         "PROCUREMENT OF SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS "
         "INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN CONTRACT, STRICT "
         "LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE "
         "OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.\n";
  }
  if (x264) {
    s += "\nx264: https://www.videolan.org/developers/x264.html - GNU General Public License "
         "version 2 or later; Copyright (C) 2003 x264 project.\n";
  }
  if (x265) {
    s += "\nx265: https://www.x265.org - GNU General Public License version 2 or later; "
         "Copyright (C) 2013 MulticoreWare, Inc.\n";
  }
  return s;
}

std::string licenceNotice() { return licenceNoticeFor(engineVersionText()); }

} // namespace brevona
