/*
 * Connects the page to the controller by binding named host functions on the window and adding a
 * start-up script that wraps them in window.brevona. A call from the page goes through the facade
 * to an "ss_" function, whose lambda unpacks the arguments, calls App and turns the reply into
 * JSON. The lambdas hold `app` by reference, so it must outlive the bindings.
 */
#include "app/bridge.h"

#include "app/controller.h"
#include "app/typed_binding.h"
#include "i18n/catalog.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <utility>
#include <variant>

namespace brevona {

std::string facadeScript() {
  // A missing label becomes '' here, and App::start then makes one from the target size.
  return "window.brevona={\n"
         " setLang:l=>window.ss_setLang(l), choose:()=>window.ss_choose(),\n"
         " load:p=>window.ss_load(p),\n"
         " describe:(mb,s)=>window.ss_describe(mb,s), "
         "start:(mb,s,l)=>window.ss_start(mb,s,l||''),\n"
         " cancel:()=>window.ss_cancel(), openWeb:()=>window.ss_openWeb(), "
         "showResult:()=>window.ss_showResult(), about:()=>window.ss_about()};";
}

void bindPageFunctions(platform::Window& window, App& app) {
  // The answer carries the last outcome in the new language, for the page to show it again.
  window.bind("ss_setLang", bindTyped([&app](const std::string& code) -> nlohmann::json {
                SetLang(code);
                const SaidAgain again = app.sayAgain();
                if (again.message.empty() && again.size.empty()) return nullptr;
                return {{"message", again.message}, {"size", again.size}};
              }));
  window.bind("ss_choose", bindTyped([&app]() -> nlohmann::json {
                // Null reaches the page both when the dialog gave no file and when the desktop has
                // no chooser.
                auto choice = app.choose();
                if (!choice) return nullptr;
                return {{"path", choice->path}, {"name", choice->name}};
              }));
  // The analysis answers later, from its own task, to this very call.
  window.bindAsync("ss_load", [&app](const std::string& argsJson, platform::Reply reply) {
    // Decoded by hand because the reply is not this lambda's return value. The std::get below
    // needs the first argument to be a text.
    static constexpr bridge_detail::ArgKind kinds[] = {bridge_detail::ArgKind::Text};
    auto args = bridge_detail::decodeArgs(argsJson, kinds);
    if (!args) {
      reply(std::unexpected(args.error()));
      return;
    }
    // The reply moves into the callback because the analysis thread calls it after this lambda has
    // returned.
    app.load(std::get<std::string>((*args)[0]),
             [reply = std::move(reply)](const std::string& answer) { reply(answer); });
  });
  window.bind("ss_describe", bindTyped([&app](double mb, bool sharpen) -> nlohmann::json {
                auto d = app.describe(mb, sharpen);
                return {{"text", d.text}, {"canStart", d.canStart}};
              }));
  window.bind("ss_start", bindTyped([&app](double mb, bool sharpen, const std::string& label) {
                app.start(mb, sharpen, label);
              }));
  window.bind("ss_cancel", bindTyped([&app]() { app.cancel(); }));
  window.bind("ss_showResult", bindTyped([&app]() { app.showResult(); }));
  window.bind("ss_openWeb", bindTyped([&app]() { openWeb(app.desktop); }));
  window.bind("ss_about", bindTyped([]() -> nlohmann::json {
                auto a = about();
                return {{"title", a.title}, {"text", a.text}};
              }));
}

void installBridge(platform::Window& window, App& app) {
  bindPageFunctions(window, app);
  window.addStartupScript(facadeScript());
}

} // namespace brevona
