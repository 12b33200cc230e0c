// The brevona program: start-up with the real engine images, the window and the message box.

#include "app/engine_images.h"
#include "app/platform/window.h"
#include "app/startup.h"
#include "app/test_mode.h"
#include "app/window_main.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  using namespace brevona;
  std::vector<std::string> args(argv, argv + argc);
  StartupEnv env;
  env.images = embeddedEngineImages();
  env.showError = [](const std::string& text) { platform::errorBox(text); };
  env.runWindow = [](const Tools& tools, const std::string& workspace) {
    return runWindow(tools, workspace);
  };
  env.runTest = [](const Tools& tools, const std::string& source, const std::string& size,
                   const std::string& outDir, const std::string& label) {
    runTest(tools, source, size, outDir, label);
  };
  return runStartup(args, env);
}
