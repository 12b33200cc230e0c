#pragma once
// Start-up and the workspace: clears stale workspaces, makes a private one in the temporary
// folder, writes the engine programs into it, then runs the terminal command, the test mode or the
// window, and removes the workspace on every way out. No GUI dependency: the window, the message
// box, the test mode and the terminal command come in through StartupEnv, so tests can run the
// whole sequence without them.

#include "app/engine_images.h"
#include "app/shrink_command.h"
#include "app/window_args.h"
#include "common/error.h"
#include "common/private_dir.h"
#include "common/process.h"
#include "engine/types.h"

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace brevona {

inline constexpr std::string_view kWorkspacePrefix = "Brevona-";

// What the sequence needs from the rest of the program.
struct StartupEnv {
  EngineImages images;
  // Shows one error message to the user and returns when it has been dismissed.
  std::function<void(const std::string& text)> showError;
  // Runs the window until it is closed; false when it could not be created. `start.file`
  // (absolute, or empty) is chosen at once, as if picked in the dialog, and `start.notice` shown.
  std::function<bool(const Tools& tools, const std::string& workspace, const WindowArgs& start)>
      runWindow;
  // The test mode: the tools, or the start-up failure that left none (the test mode reports it
  // instead of a message box); source path, size text, output folder, label (may be empty).
  // Returns the exit status.
  std::function<int(const Expected<Tools>&, const std::string&, const std::string&,
                    const std::string&, const std::string&)>
      runTest;
  // The terminal command; returns its exit status.
  std::function<int(const Tools&, const ShrinkArgs&)> runShrink;
  // Standard output and standard error, for the usage, the version and the terminal command.
  std::function<void(std::string_view)> writeOut = [](std::string_view t) { writeStdout(t); };
  std::function<void(std::string_view)> writeErr = [](std::string_view t) { writeStderr(t); };
};

// The whole start-up for the command line `args` (args[0] is the program path). Returns the exit
// status: 0, or in the test mode what runTest returns. A temporary folder that other users could
// change is refused. The workspace is locked for as long as start-up runs, so that no other
// start's clean-up takes it. "--help" and "--version" print and give 0, before any workspace is
// made; "shrink" gives the terminal command's status, kExitUsage for a wrong command line (the
// message and the usage on standard error, before any workspace is made) and kExitFailed when
// start-up fails (the message on standard error instead of a message box). Otherwise the words
// are the window's (windowArgs: a file or a local file: address; "--" ends the options), so a
// file named "shrink" is given as "./shrink" or after "--".
[[nodiscard]] int runStartup(std::span<const std::string> args, const StartupEnv& env);

// Creates the "engine" folder in `workspace`, writes "ffmpeg" and then "ffprobe" into it (the
// second is not tried when the first fails) and returns the Tools for them. The workspace and the
// "engine" folder are reached through descriptors opened without following links and must be
// private folders of this user; the programs are new files there. The error is the failed step's
// text, without the message's lead-in.
[[nodiscard]] Expected<Tools> prepareEngine(const std::string& workspace,
                                            const EngineImages& images);

// Removes what earlier runs left behind in the temporary folder: the folders that this program
// makes there ("Brevona-N", "Brevona-job-N", "Brevona-hevctest-N", N a decimal number) when they
// are real folders (not links) of the current user with no access for others, are not locked by
// a running process, and hold the marker (written after the lock was taken). Everything else
// stays, a folder of that name and mode without the marker too, however old; failures are
// ignored.
void cleanStale();

// True for the names of the folders this program makes in the temporary folder: "Brevona-N",
// "Brevona-job-N" and "Brevona-hevctest-N", N a decimal number.
[[nodiscard]] bool isOurTempName(std::string_view name);

// Runs the analyser once, so that a temporary folder whose programs cannot run (a file system
// mounted noexec, a policy) is told as such at start, and not as every video's "Permission
// denied". `engineDir` is the workspace's "engine" folder.
[[nodiscard]] Status engineRuns(const Tools& tools, const std::string& tmp,
                                const std::string& engineDir);

// The message shown when the window cannot be made (four lines).
[[nodiscard]] std::string noWebViewMessage();

} // namespace brevona
