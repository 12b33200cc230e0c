// Prints the WebView2 shell's start-up scripts as the shell adds them, as one JSON object, for
// shell_scripts_test.js to run: the bridge's page side, the stub of a bound function "ss_x" and
// the drop script, each guarded for the top frame.
#include "app/platform/bridge_protocol.h"
#include "app/platform/windows/webview_rules.h"

#include <nlohmann/json.hpp>

#include <cstdio>

int main() {
  using namespace brevona::platform;
  BridgeProtocol protocol(BridgeProtocol::Transport{[](const std::function<void()>&) {},
                                                    [](const std::string&) {},
                                                    [] { return std::uint64_t{1}; }});
  const nlohmann::json scripts = {
      {"bridge", webview::topFrameOnly(BridgeProtocol::pageScript(webview::postExpression()))},
      {"stub", webview::topFrameOnly(protocol.bind(
                   "ss_x", [](const std::string&, const Reply& reply) { reply(""); }))},
      {"drop", webview::topFrameOnly(webview::dropScript())}};
  std::puts(scripts.dump().c_str());
  return 0;
}
