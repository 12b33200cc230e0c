// The brevona program: start-up with the engine images held in the image, the desktop's window
// and message box, the test mode and the terminal command. SIGTERM, SIGINT and SIGHUP stop
// whichever of them runs by its normal way out, so the job and start-up clean up after it; so does
// SIGPIPE for the terminal command.

#include "app/engine_images.h"
#include "app/program/desktop.h"
#include "app/program/program_start.h"
#include "app/shrink_command.h"
#include "app/startup.h"
#include "app/stop_signals.h"
#include "app/test_mode.h"
#include "common/process.h"
#include "engine/job.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace brevona;
  // Before anything opens a descriptor: closed standard streams would be taken by the first ones.
  fillStandardStreams();
  // Then, so that a signal at any later moment ends the program by its way out.
  StopSignals signals;
  attachParentConsole();
  const std::vector<std::string> args = programArguments(argc, argv);
  StartupEnv env;
  env.images = embeddedEngineImages();
  env.showError = showErrorMessage;
  env.runWindow = [&signals](const Tools& tools, const std::string& workspace,
                             const WindowArgs& start) {
    return openWindow(tools, workspace, start, signals.token());
  };
  env.runTest = [&signals](const Expected<Tools>& tools, const std::string& source,
                           const std::string& size, const std::string& outDir,
                           const std::string& label) {
    return runTest(tools, source, size, outDir, label, signals.token());
  };
  env.runShrink = [&signals](const Tools& tools, const ShrinkArgs& shrinkArgs) {
    signals.alsoOnBrokenPipe();
    const int status = runShrink(tools, shrinkArgs, signals.token(), Compress, standardOutput());
    // As a shell reports a program ended by a signal, so that a calling script stops too.
    return signals.received() != 0 ? 128 + signals.received() : status;
  };
  return runStartup(args, env);
}
