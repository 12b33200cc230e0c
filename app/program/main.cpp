// The brevona program: start-up with the engine images held in the image, the desktop's window
// and message box, and the test mode.

#include "app/engine_images.h"
#include "app/program/desktop.h"
#include "app/startup.h"
#include "app/test_mode.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace brevona;
  std::vector<std::string> args(argv, argv + argc);
  StartupEnv env;
  env.images = embeddedEngineImages();
  env.showError = showErrorMessage;
  env.runWindow = openWindow;
  env.runTest = [](const Expected<Tools>& tools, const std::string& source, const std::string& size,
                   const std::string& outDir, const std::string& label) {
    return runTest(tools, source, size, outDir, label);
  };
  return runStartup(args, env);
}
