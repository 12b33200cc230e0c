#include "app/startup.h"

#include "app/window_args.h"
#include "common/fs.h"
#include "engine/child_setup.h"
#include "i18n/catalog.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace brevona {
namespace {

constexpr int kRemoveAttempts = 20;
constexpr auto kRemovePause = std::chrono::milliseconds(250);

// Closes a descriptor on every way out.
class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

private:
  int fd_;
};

// The names of the folders this program makes in the temporary folder: a prefix and digits.
bool isOurName(std::string_view name) {
  for (std::string_view prefix : {"Brevona-job-", "Brevona-hevctest-", "Brevona-"}) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    if (!rest.empty() &&
        std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return true;
  }
  return false;
}

} // namespace

void cleanStale() {
  const std::string tmp = tempDir();
  std::vector<std::string> names;
  if (DIR* d = ::opendir(tmp.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (isOurName(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  for (const auto& name : names) {
    const std::string path = joinPath(tmp, name);
    // The temporary folder is shared: only our own real folders, never what a link points to.
    auto opened = openOwnDir(AT_FDCWD, path, path);
    if (!opened) continue;
    const Fd dir(*opened);
    if (lockedElsewhere(dir.get())) continue; // its maker is still running
    // Only the marker tells a folder of ours from a user's own of the same name and mode, however
    // old: one left before its marker was written is empty, and costs nothing where it stays.
    struct stat st{};
    if (::fstatat(dir.get(), std::string(kMarkerName).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
      (void)removeAll(path);
  }
}

std::string noWebViewMessage() {
  return "Brevona needs a graphical desktop with the WebKitGTK web view.\n"
         "\n"
         "It could not be started on this computer. Install WebKitGTK 4.1 with your "
         "distribution's package manager, or read more at:\n"
         "https://webkitgtk.org/";
}

Expected<Tools> prepareEngine(const std::string& workspace, const EngineImages& images) {
  auto ws = openOwnDir(AT_FDCWD, workspace, workspace);
  if (!ws) return std::unexpected(ws.error());
  const Fd wsFd(*ws);
  const std::string engine = joinPath(workspace, "engine");
  if (::mkdirat(wsFd.get(), "engine", 0700) != 0 && errno != EEXIST)
    return fail("mkdir " + engine + ": " + errnoText(errno));
  auto eng = openOwnDir(wsFd.get(), "engine", engine);
  if (!eng) return std::unexpected(eng.error());
  const Fd engineFd(*eng);

  Tools tools;
  tools.FFmpeg = joinPath(engine, "ffmpeg");
  tools.FFprobe = joinPath(engine, "ffprobe");
  if (auto st = writeGzAt(engineFd.get(), "ffmpeg", tools.FFmpeg, images.ffmpeg); !st)
    return std::unexpected(st.error());
  if (auto st = writeGzAt(engineFd.get(), "ffprobe", tools.FFprobe, images.ffprobe); !st)
    return std::unexpected(st.error());
  // Every folder on the way was checked, but a path is looked up anew at each start: the
  // programs run through the descriptors of the files just written, reached through "engine".
  auto ffmpeg = holdProgram(engineFd.get(), "ffmpeg", tools.FFmpeg);
  if (!ffmpeg) return fail(ffmpeg.error());
  auto ffprobe = holdProgram(engineFd.get(), "ffprobe", tools.FFprobe);
  if (!ffprobe) return fail(ffprobe.error());
  tools.Prepare = [ffmpegPath = tools.FFmpeg, ffmpeg = *ffmpeg,
                   ffprobe = *ffprobe](ProcessSpec& c) {
    hideChild(c);
    if (c.program == ffmpegPath)
      c.programFd = ffmpeg->fd();
    else
      c.programFd = ffprobe->fd();
  };
  return tools;
}

namespace {

// Runs the analyser once, so that a temporary folder whose programs cannot run (a file system
// mounted noexec, a policy) is told as such now, and not as every video's "Permission denied".
Status engineRuns(const Tools& tools, const std::string& tmp, const std::string& engineDir) {
  ProcessSpec cmd;
  cmd.program = tools.FFprobe;
  cmd.args = {"-version"};
  if (tools.Prepare) tools.Prepare(cmd);
  Context ctx;
  ctx.deadline = Context::Clock::now() + std::chrono::minutes(1);
  std::string out, err;
  const auto ran = runProcessCapture(cmd, ctx, out, err);
  if (ran || ran.error().what != ProcessFailure::What::Start) return {};
  struct statvfs fs{};
  const bool noexec = ::statvfs(engineDir.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0;
  if (noexec || ran.error().message.ends_with(": " + errnoText(EACCES)))
    return fail(T("e_noexec", tmp, ran.error().message));
  return fail("Cannot prepare the video engine: " + ran.error().message);
}

} // namespace

int runStartup(std::span<const std::string> args, const StartupEnv& env) {
  std::optional<ShrinkArgs> shrink;
  WindowArgs window;
  if (args.size() >= 2) {
    const std::string& first = args[1];
    if (first == "--help" || first == "-h") {
      env.writeOut(usageText());
      return 0;
    }
    if (first == "--version") {
      env.writeOut(std::string(appName) + " " + std::string(appVersion) + "\n");
      return 0;
    }
    if (first == "shrink") {
      auto parsed = parseShrinkArgs(args.subspan(2));
      if (!parsed) {
        env.writeErr("brevona shrink: " + terminalText(parsed.error()) + "\n\n" + usageText());
        return kExitUsage;
      }
      if (parsed->help) {
        env.writeOut(usageText());
        return 0;
      }
      shrink = std::move(*parsed);
    } else if (first != "--test") {
      window = windowArgs(args.subspan(1), localHostName());
    }
  }

  const bool test = !shrink && args.size() >= 5 && args[1] == "--test";
  const auto runTest = [&](const Expected<Tools>& tools) {
    return env.runTest(tools, args[2], args[3], args[4],
                       args.size() >= 6 ? args[5] : std::string());
  };
  // The test mode reports a failed start in its report and on standard error, and the terminal
  // command on standard error; only the window's start uses a message box.
  const auto startFailed = [&](const std::string& text) {
    if (test) return runTest(fail(text));
    if (shrink) {
      env.writeErr("brevona: " + terminalText(text) + "\n");
      return kExitFailed;
    }
    env.showError(text);
    return 0;
  };

  const std::string tmp = tempDir();
  if (auto safe = checkSharedFolder(tmp); !safe)
    return startFailed("Cannot create a temporary folder: " + safe.error().message);
  cleanStale();

  auto workspace = makePrivateDir(tmp, kWorkspacePrefix);
  if (!workspace)
    return startFailed("Cannot create a temporary folder: " + workspace.error().message);
  // Removed when start-up ends, however it ends; its lock goes only after that. The web view's
  // helper processes may still be ending, so a failed removal is tried again for a while.
  const PrivateDirGuard guard(std::move(*workspace), {kRemoveAttempts, kRemovePause});

  auto tools = prepareEngine(guard.path(), env.images);
  if (!tools) return startFailed("Cannot prepare the video engine: " + tools.error().message);
  if (auto runs = engineRuns(*tools, tmp, joinPath(guard.path(), "engine")); !runs)
    return startFailed(runs.error().message);

  if (shrink) return env.runShrink(*tools, *shrink);
  if (test) return runTest(*tools);
  if (!env.runWindow(*tools, guard.path(), window)) env.showError(noWebViewMessage());
  return 0;
}

} // namespace brevona
