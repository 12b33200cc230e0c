#pragma once
// A controller on a stand-in window and stand-in engine programs, in a private temporary folder
// that is also the test's TMPDIR (so job folders land there too).

#include "app/controller.h"
#include "common/fs.h"
#include "tests/controller/fake_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace brevona::testing {

// The analyser: prints "<path>.json" for its last argument; without one it fails as ffprobe
// does on a file it cannot read. "<path>.hold" makes it wait for "<path>.release" first. A job
// hands it the source as a descriptor it holds (/proc/self/fd/N): the path is that file's.
inline constexpr const char* kStandInProbe = R"(#!/bin/sh
for p; do :; done
case "$p" in /proc/self/fd/*) p=$(readlink "$p") ;; esac
if [ -e "$p.hold" ]; then
  while [ ! -e "$p.release" ]; do sleep 0.02; done
fi
if [ -e "$p.json" ]; then cat "$p.json"; exit 0; fi
printf '%s: Invalid data found when processing input\n' "$p" >&2
exit 1
)";

// The encoder: notes that it started and then runs until it is killed. With "ffmpeg.slowexit"
// beside it, a helper keeps its output open for a while after that, as an engine that takes a
// moment to wind down would.
inline constexpr const char* kStandInEncoder = R"(#!/bin/sh
d=$(dirname "$0")
: > "$d/ffmpeg.started"
if [ -e "$d/ffmpeg.slowexit" ]; then sleep 2 & fi
exec sleep 600
)";

// A 60-second 1920x1080 video at 30 fps of `bytes` bytes with stereo audio.
inline std::string probeReport(std::int64_t bytes, std::int64_t width = 1920,
                               std::int64_t height = 1080) {
  return R"({"streams":[{"index":0,"codec_type":"video","codec_name":"h264","width":)" +
         std::to_string(width) + R"(,"height":)" + std::to_string(height) +
         R"(,"pix_fmt":"yuv420p","avg_frame_rate":"30/1","r_frame_rate":"30/1"},)"
         R"({"index":1,"codec_type":"audio","codec_name":"aac","channels":2}],)"
         R"("format":{"duration":"60.000000","size":")" +
         std::to_string(bytes) + R"("}})";
}

inline void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

inline bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

struct DesktopCalls {
  std::vector<std::string> chooserTitles; // title and label, alternately
  std::optional<platform::FileChoice> choice;
  std::vector<std::string> shown;
  std::vector<std::string> opened;
  bool noFileManager = false; // neither a file manager nor a folder opener answers
};

class ControllerTest : public ::testing::Test {
protected:
  // Starts the analysis of `path`; its reply lands in `loadReplies` when the window is pumped,
  // as the bridge hands it to the UI thread.
  void load(const std::string& path) {
    app->load(path, [this](const std::string& reply) {
      window.dispatch([this, reply] { loadReplies.push_back(reply); });
    });
  }
  std::vector<std::string> loadReplies;

  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    auto dir = makeUniqueDir(base && *base ? base : "/tmp", "brevona-ctl-test-");
    ASSERT_TRUE(dir.has_value());
    root = *dir;
    oldTmp = base ? std::optional<std::string>(base) : std::nullopt;
    ::setenv("TMPDIR", root.c_str(), 1);
    workspace = joinPath(root, "Brevona-1");
    ::mkdir(workspace.c_str(), 0700);
    engine = joinPath(root, "engine");
    ::mkdir(engine.c_str(), 0700);
    Tools tools;
    tools.FFprobe = joinPath(engine, "ffprobe");
    tools.FFmpeg = joinPath(engine, "ffmpeg");
    writeFile(tools.FFprobe, kStandInProbe, 0755);
    writeFile(tools.FFmpeg, kStandInEncoder, 0755);

    Desktop d;
    d.chooseVideo = [this](platform::Window*, const std::string& title, const std::string& label) {
      calls.chooserTitles.push_back(title);
      calls.chooserTitles.push_back(label);
      return calls.choice;
    };
    d.showInFileManager = [this](const std::string& p, std::function<void()> failed) {
      calls.shown.push_back(p);
      if (calls.noFileManager) failed();
    };
    d.openUri = [this](const std::string& u) { calls.opened.push_back(u); };
    app = std::make_shared<App>(tools, workspace, d);
    app->attachWindow(&window);
  }

  void TearDown() override {
    app->shutdown(std::chrono::milliseconds(0), std::chrono::seconds(30));
    // Analyses run on detached threads that hold the controller and answer through the window,
    // so the window must outlive them.
    window.pumpUntil([this] { return app.use_count() == 1; });
    (void)removeAll(root);
    if (oldTmp)
      ::setenv("TMPDIR", oldTmp->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  // A source file with its analyser report; returns its path.
  std::string addSource(const std::string& name, const std::string& report) {
    const std::string path = joinPath(root, name);
    writeFile(path, "not really a video");
    writeFile(path + ".json", report);
    return path;
  }

  void setInfo(const MediaInfo& info, const std::string& path = "/videos/a.mp4") {
    std::lock_guard lock(app->mu);
    app->src = path;
    app->info = std::make_shared<const MediaInfo>(info);
  }

  std::vector<std::string> jobFolders() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(root))
      if (e.path().filename().string().starts_with("Brevona-job-")) out.push_back(e.path());
    return out;
  }

  std::string root, workspace, engine;
  std::optional<std::string> oldTmp;
  FakeWindow window;
  DesktopCalls calls;
  std::shared_ptr<App> app;
};

} // namespace brevona::testing
