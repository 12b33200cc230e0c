#include "app/startup.h"

#include "app/window_args.h"
#include "common/fs.h"
#include "i18n/catalog.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace brevona {
namespace {

constexpr int kRemoveAttempts = 20;
constexpr auto kRemovePause = std::chrono::milliseconds(250);

} // namespace

// A prefix and digits.
bool isOurTempName(std::string_view name) {
  for (std::string_view prefix : {"Brevona-job-", "Brevona-hevctest-", "Brevona-"}) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    if (!rest.empty() &&
        std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return true;
  }
  return false;
}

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
