#include "app/startup.h"

// Windows' half of start-up: the clean-up of the user's temporary folder and the engine programs
// written into the workspace as "ffmpeg.exe" and "ffprobe.exe", every folder reached without
// following a junction or a link.

#include "common/fs.h"
#include "common/unique_fd.h"
#include "common/win32_support.h"
#include "engine/child_setup.h"

#include <io.h>
#include <vector>

namespace brevona {
namespace {} // namespace

void cleanStale() {
  const std::string tmp = tempDir();
  std::vector<std::string> names;
  WIN32_FIND_DATAW fd{};
  HANDLE find = ::FindFirstFileExW(win32::systemPath(joinPath(tmp, "Brevona-*")).c_str(),
                                   FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = win32::narrow(fd.cFileName);
      if (isOurTempName(name)) names.push_back(name);
    } while (::FindNextFileW(find, &fd));
    ::FindClose(find);
  }
  for (const auto& name : names) {
    const std::string path = joinPath(tmp, name);
    // Only our own real folders, never what a junction or a link points to.
    auto opened = openOwnDir(-1, path, path);
    if (!opened) continue;
    const UniqueFd dir(*opened);
    if (lockedElsewhere(dir.get())) continue; // its maker is still running
    // Only the marker tells a folder of ours from a user's own of the same name, however old.
    const auto marker = statPath(joinPath(path, kMarkerName), false);
    if (marker && marker->type == FileType::Regular) (void)removeAll(path);
  }
}

std::string noWebViewMessage() {
  return "Brevona needs the Microsoft Edge WebView2 Runtime, which is part of Windows 10 and 11.\n"
         "\n"
         "It seems to be missing on this computer. You can get it free from Microsoft:\n"
         "https://developer.microsoft.com/microsoft-edge/webview2/";
}

Expected<Tools> prepareEngine(const std::string& workspace, const EngineImages& images) {
  auto ws = openOwnDir(-1, workspace, workspace);
  if (!ws) return std::unexpected(ws.error());
  const UniqueFd wsFd(*ws);
  const std::string engine = joinPath(workspace, "engine");
  if (!::CreateDirectoryW(win32::systemPath(engine).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS)
    return fail("mkdir " + engine + ": " + errnoText(win32::errnoOf(::GetLastError())));
  auto eng = openOwnDir(wsFd.get(), "engine", engine);
  if (!eng) return std::unexpected(eng.error());
  const UniqueFd engineFd(*eng);

  Tools tools;
  tools.FFmpeg = joinPath(engine, "ffmpeg.exe");
  tools.FFprobe = joinPath(engine, "ffprobe.exe");
  if (auto st = writeGzAt(engineFd.get(), "ffmpeg.exe", tools.FFmpeg, images.ffmpeg); !st)
    return std::unexpected(st.error());
  if (auto st = writeGzAt(engineFd.get(), "ffprobe.exe", tools.FFprobe, images.ffprobe); !st)
    return std::unexpected(st.error());
  tools.Prepare = hideChild;
  return tools;
}

Status engineRuns(const Tools& tools, const std::string& /*tmp*/,
                  const std::string& /*engineDir*/) {
  ProcessSpec cmd;
  cmd.program = tools.FFprobe;
  cmd.args = {"-version"};
  if (tools.Prepare) tools.Prepare(cmd);
  Context ctx;
  ctx.deadline = Context::Clock::now() + std::chrono::minutes(1);
  std::string out, err;
  const auto ran = runProcessCapture(cmd, ctx, out, err);
  if (ran || ran.error().what != ProcessFailure::What::Start) return {};
  return fail("Cannot prepare the video engine: " + ran.error().message);
}

} // namespace brevona
