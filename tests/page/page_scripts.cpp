// Prints, as a JSON array, the start-up scripts that the window installs into every page, in the
// order it installs them: the bridge protocol's page side over WebKit's message channel (the shell
// adds it first, as it is made), a stub per bound function, and the facade. The page tests load
// exactly these into Chromium and stand in for the host behind the channel, so that a change to
// any of them reaches the page tests.
#include "app/bridge.h"
#include "app/controller.h"
#include "app/platform/bridge_protocol.h"
#include "app/platform/linux/webkit_channel.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace brevona;

// Records what the host installs, through the same bridge protocol as the shell.
class RecordingWindow final : public platform::Window {
public:
  std::vector<std::string> scripts{platform::BridgeProtocol::pageScript(platform::gtk::kPost)};

  void bindAsync(const std::string& name, platform::AsyncFn fn) override {
    std::string stub = protocol_.bind(name, std::move(fn));
    if (!stub.empty()) scripts.push_back(std::move(stub));
  }
  void addStartupScript(const std::string& script) override { scripts.push_back(script); }
  void setSize(int, int, platform::SizeHint) override {}
  void setHtml(const std::string&) override {}
  void run() override {}
  void dispatch(std::function<void()>) override {}
  void eval(const std::string&) override {}
  void* nativeHandle() override { return nullptr; }
  void destroy() override {}

private:
  platform::BridgeProtocol protocol_{
      {[](std::function<void()>) {}, [](const std::string&) {}, [] { return std::uint64_t{0}; }}};
};

} // namespace

int main() {
  RecordingWindow window;
  auto app = std::make_shared<App>(Tools{}, std::string(), Desktop{});
  installBridge(window, *app);
  const std::string out = nlohmann::json(window.scripts).dump();
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
