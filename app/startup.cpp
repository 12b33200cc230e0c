#include "app/startup.h"

#include "common/fs.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brevona {
namespace {

using std::chrono::system_clock;

constexpr auto kStaleAge = std::chrono::hours(12);
constexpr int kRemoveAttempts = 20;
constexpr auto kRemovePause = std::chrono::milliseconds(250);

// Removes the workspace when start-up ends, however it ends.
class WorkspaceGuard {
public:
  explicit WorkspaceGuard(std::string dir) : dir_(std::move(dir)) {}
  ~WorkspaceGuard() { removeAllRetry(dir_); }
  WorkspaceGuard(const WorkspaceGuard&) = delete;
  WorkspaceGuard& operator=(const WorkspaceGuard&) = delete;

private:
  std::string dir_;
};

system_clock::time_point mtimeOf(const struct stat& st) {
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since));
}

void writeMarker(const std::string& workspace) {
  int fd = ::open(joinPath(workspace, kMarkerName).c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd); // a missing marker only means a crash leaves this one behind
}

} // namespace

bool markerIsStale(system_clock::time_point mtime, system_clock::time_point now) {
  return now - mtime > kStaleAge;
}

void cleanStale() {
  const std::string tmp = tempDir();
  std::vector<std::string> names;
  if (DIR* d = ::opendir(tmp.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name.starts_with(kWorkspacePrefix)) names.emplace_back(name);
    }
    ::closedir(d);
  }
  const auto now = system_clock::now();
  const uid_t me = ::geteuid();
  for (const auto& name : names) {
    const std::string path = joinPath(tmp, name);
    struct stat st {};
    // The temporary folder is shared: only our own real folders, never what a link points to.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) continue;
    struct stat marker {};
    if (::lstat(joinPath(path, kMarkerName).c_str(), &marker) != 0) continue;
    if (markerIsStale(mtimeOf(marker), now)) (void)removeAll(path);
  }
}

void removeAllRetry(const std::string& dir) {
  for (int attempt = 0; attempt < kRemoveAttempts; ++attempt) {
    if (removeAll(dir)) return;
    std::this_thread::sleep_for(kRemovePause);
  }
}

void hideChild(ProcessSpec& cmd) {
  cmd.niceness = 10;
  cmd.stdinFromDevNull = true;
  std::erase_if(cmd.env, [](const auto& kv) { return kv.first == "SVT_LOG"; });
  cmd.env.emplace_back("SVT_LOG", "1");
}

std::string noWebViewMessage() {
  return "Brevona needs a graphical desktop with the WebKitGTK web view.\n"
         "\n"
         "It could not be started on this computer. Install WebKitGTK 4.1 with your "
         "distribution's package manager, or read more at:\n"
         "https://webkitgtk.org/";
}

Expected<Tools> prepareEngine(const std::string& workspace, const EngineImages& images) {
  const std::string engine = joinPath(workspace, "engine");
  std::error_code ec;
  std::filesystem::create_directories(engine, ec); // on failure the first write says why

  Tools tools;
  tools.FFmpeg = joinPath(engine, "ffmpeg");
  tools.FFprobe = joinPath(engine, "ffprobe");
  if (auto st = writeGz(tools.FFmpeg, images.ffmpeg); !st) return std::unexpected(st.error());
  if (auto st = writeGz(tools.FFprobe, images.ffprobe); !st) return std::unexpected(st.error());
  tools.Prepare = hideChild;
  return tools;
}

int runStartup(std::span<const std::string> args, const StartupEnv& env) {
  cleanStale();

  auto workspace = makeUniqueDir(tempDir(), kWorkspacePrefix);
  if (!workspace) {
    env.showError("Cannot create a temporary folder: " + workspace.error().message);
    return 0;
  }
  WorkspaceGuard guard(*workspace);
  writeMarker(*workspace);

  auto tools = prepareEngine(*workspace, env.images);
  if (!tools) {
    env.showError("Cannot prepare the video engine: " + tools.error().message);
    return 0;
  }

  if (args.size() >= 5 && args[1] == "--test") {
    env.runTest(*tools, args[2], args[3], args[4], args.size() >= 6 ? args[5] : std::string());
    return 0;
  }
  if (!env.runWindow(*tools, *workspace)) env.showError(noWebViewMessage());
  return 0;
}

} // namespace brevona
