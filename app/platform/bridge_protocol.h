#pragma once
// The page's side and the host's side of calling bound functions, for every window shell: the
// page posts {id, name, args} and keeps its promise under the id; the host runs the function and
// answers that id, at once or later from any thread. A shell only carries texts both ways.

#include "app/platform/window.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace brevona::platform {

class BridgeProtocol {
public:
  // What the protocol needs of its shell: queue onto the UI thread (any thread), evaluate a
  // script in the page (UI thread), and the page now shown (UI thread; it changes with each load
  // of the shell's own page and is 0 while another is shown).
  struct Transport {
    std::function<void(std::function<void()>)> dispatch;
    std::function<void(const std::string&)> eval;
    std::function<std::uint64_t()> page;
  };

  explicit BridgeProtocol(Transport transport);
  ~BridgeProtocol(); // answers that come later are dropped
  BridgeProtocol(const BridgeProtocol&) = delete;
  BridgeProtocol& operator=(const BridgeProtocol&) = delete;

  // The start-up script of the page side; `post` is a script expression of a function that
  // carries one text to the shell. Runs before every other start-up script.
  [[nodiscard]] static std::string pageScript(std::string_view post);

  // Binds `name`; returns the start-up script that defines window.<name> when the name is new,
  // else empty (the new function replaces the old one).
  [[nodiscard]] std::string bind(const std::string& name, AsyncFn fn);

  // One message the page posted, on the UI thread. Malformed messages are ignored.
  void receive(const std::string& text);

private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::map<std::string, AsyncFn> bindings_;
};

} // namespace brevona::platform
