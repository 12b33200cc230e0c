#include "app/startup.h"

// Linux's half of start-up: the shared temporary folder's clean-up through descriptors that never
// follow a link, the engine programs written into the workspace and run through their descriptors,
// and the check that they can run there.

#include "common/fs.h"
#include "common/unique_fd.h"
#include "engine/child_setup.h"
#include "i18n/catalog.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace brevona {
namespace {} // namespace

void cleanStale() {
  const std::string tmp = tempDir();
  std::vector<std::string> names;
  if (DIR* d = ::opendir(tmp.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (isOurTempName(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  for (const auto& name : names) {
    const std::string path = joinPath(tmp, name);
    // The temporary folder is shared: only our own real folders, never what a link points to.
    auto opened = openOwnDir(AT_FDCWD, path, path);
    if (!opened) continue;
    const UniqueFd dir(*opened);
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
  const UniqueFd wsFd(*ws);
  const std::string engine = joinPath(workspace, "engine");
  if (::mkdirat(wsFd.get(), "engine", 0700) != 0 && errno != EEXIST)
    return fail("mkdir " + engine + ": " + errnoText(errno));
  auto eng = openOwnDir(wsFd.get(), "engine", engine);
  if (!eng) return std::unexpected(eng.error());
  const UniqueFd engineFd(*eng);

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

} // namespace brevona
