#include "app/platform/bridge_protocol.h"

#include "common/script_literal.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace brevona::platform {

// The transport and whether the protocol still lives, shared with every pending answer.
struct BridgeProtocol::Shared {
  std::mutex mu;
  bool open = true;
  Transport transport;
};

namespace {

// A result arrives as JSON text and is parsed by the page, so no host result is ever run as code.
constexpr const char* kPageScript = R"JS((function (post) {
  var calls = new Map();
  var next = 0;
  var bridge = {
    call: function (name, args) {
      return new Promise(function (resolve, reject) {
        var id = ++next;
        calls.set(id, { resolve: resolve, reject: reject });
        try {
          post(JSON.stringify({ id: id, name: name, args: JSON.stringify(args) }));
        } catch (e) {
          calls.delete(id);
          reject(String(e));
        }
      });
    },
    settle: function (id, ok, text) {
      var c = calls.get(id);
      if (!c) return;
      calls.delete(id);
      if (!ok) { c.reject(text); return; }
      var value;
      try { value = JSON.parse(text); } catch (e) { c.reject('invalid result'); return; }
      c.resolve(value);
    }
  };
  Object.defineProperty(window, '__brevona', { value: Object.freeze(bridge) });
})()JS";

} // namespace

BridgeProtocol::BridgeProtocol(Transport transport) : shared_(std::make_shared<Shared>()) {
  shared_->transport = std::move(transport);
}

BridgeProtocol::~BridgeProtocol() {
  std::lock_guard lock(shared_->mu);
  shared_->open = false;
}

std::string BridgeProtocol::pageScript(std::string_view post) {
  return std::string(kPageScript) + std::string(post) + ");";
}

std::string BridgeProtocol::bind(const std::string& name, AsyncFn fn) {
  const bool known = bindings_.contains(name);
  bindings_[name] = std::move(fn);
  if (known) return {};
  const std::string quoted = brevona::Q(name);
  return "window[" + quoted + "]=function(){return window.__brevona.call(" + quoted +
         ",Array.prototype.slice.call(arguments));};";
}

void BridgeProtocol::receive(const std::string& text) {
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  const auto id = message.find("id");
  const auto name = message.find("name");
  const auto args = message.find("args");
  if (id == message.end() || !id->is_number_integer() || name == message.end() ||
      !name->is_string() || args == message.end() || !args->is_string())
    return;
  const std::int64_t callId = id->get<std::int64_t>();
  const std::uint64_t page = shared_->transport.page();

  // The answer goes to the page the call came from, once, whichever thread gives it.
  Reply reply = [shared = shared_, callId, page,
                 once = std::make_shared<std::atomic<bool>>(false)](BoundResult result) {
    if (once->exchange(true)) return;
    std::lock_guard lock(shared->mu);
    if (!shared->open) return;
    shared->transport.dispatch([shared, callId, page, result = std::move(result)] {
      {
        std::lock_guard inner(shared->mu);
        if (!shared->open) return;
      }
      // The call may have run a nested loop (a modal dialog) while the page was replaced.
      if (shared->transport.page() != page) return;
      const bool ok = result.has_value();
      std::string payload = ok ? *result : result.error();
      if (ok && payload.empty()) payload = "null";
      shared->transport.eval("window.__brevona.settle(" + std::to_string(callId) +
                             (ok ? ",true," : ",false,") + brevona::Q(payload) + ")");
    });
  };

  const auto found = bindings_.find(name->get<std::string>());
  if (found == bindings_.end()) {
    reply(std::unexpected(std::string("unknown function")));
    return;
  }
  const AsyncFn fn = found->second; // the function may rebind its own name
  try {
    fn(args->get<std::string>(), reply);
  } catch (const std::exception& e) {
    reply(std::unexpected(std::string(e.what())));
  } catch (...) {
    reply(std::unexpected(std::string("internal error")));
  }
}

} // namespace brevona::platform
