#include "app/bridge.h"

#include "app/controller.h"
#include "common/format.h"
#include "i18n/catalog.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

namespace brevona {

std::string facadeScript() {
  return "window.brevona={\n"
         " setLang:l=>window.ss_setLang(l), choose:()=>window.ss_choose(),\n"
         " load:p=>window.ss_load(p),\n"
         " describe:(mb,s)=>window.ss_describe(mb,s), start:(mb,s,l)=>window.ss_start(mb,s,l||''),\n"
         " cancel:()=>window.ss_cancel(), openWeb:()=>window.ss_openWeb(), "
         "showResult:()=>window.ss_showResult(), about:()=>window.ss_about()};";
}

std::string loadedReply(const std::optional<std::string>& errorText) {
  if (!errorText) return "{}";
  return bridge_detail::dumpJson(nlohmann::json{{"error", *errorText}});
}

std::string progressScript(double fraction, std::string_view message,
                           std::optional<double> left) {
  std::string s = "onProgress(" + fmtFixed(fraction, 4) + "," + Q(message);
  if (left) s += "," + fmtFixed(*left, 1);
  return s + ")";
}

std::string noticeScript(std::string_view message) {
  return "onNotice(" + Q(message) + ")";
}

std::string failedScript(std::string_view message) {
  return "onFinished(false," + Q(message) + ",false)";
}

std::string succeededScript(std::string_view message, std::string_view sizeText) {
  return "onProgress(1,'');onFinished(true," + Q(message) + ",true," + Q(sizeText) + ")";
}

std::string chosenScript(std::string_view path, std::string_view name, std::string_view notice) {
  return "onChosen(" + Q(path) + "," + Q(name) + "," + Q(notice) + ")";
}

std::string dragOverScript(bool over) {
  return over ? "onDragOver(true)" : "onDragOver(false)";
}

std::string dropNoticeScript(std::string_view text) { return "onDropNotice(" + Q(text) + ")"; }

namespace bridge_detail {

namespace {

std::string_view kindName(ArgKind k) {
  switch (k) {
  case ArgKind::Text: return "a text";
  case ArgKind::Number: return "a number";
  case ArgKind::Bool: return "a boolean";
  }
  return "a value";
}

} // namespace

std::expected<std::vector<ArgValue>, std::string> decodeArgs(const std::string& argsJson,
                                                            std::span<const ArgKind> kinds) {
  const nlohmann::json args = nlohmann::json::parse(argsJson, nullptr, false);
  if (args.is_discarded() || !args.is_array()) {
    return std::unexpected(std::string("function arguments are not a JSON array"));
  }
  if (args.size() != kinds.size()) return std::unexpected(std::string("function arguments mismatch"));
  std::vector<ArgValue> out;
  out.reserve(kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const nlohmann::json& a = args[i];
    bool ok = false;
    switch (kinds[i]) {
    case ArgKind::Text:
      if ((ok = a.is_string())) out.emplace_back(a.get<std::string>());
      break;
    case ArgKind::Number:
      if ((ok = a.is_number())) out.emplace_back(a.get<double>());
      break;
    case ArgKind::Bool:
      if ((ok = a.is_boolean())) out.emplace_back(a.get<bool>());
      break;
    }
    if (!ok) {
      return std::unexpected("argument " + std::to_string(i + 1) + " must be " +
                             std::string(kindName(kinds[i])) + ", not " + a.type_name());
    }
  }
  return out;
}

std::string dumpJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string exceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return std::string("internal error: ") + ex.what();
  } catch (...) {
    return "internal error";
  }
}

} // namespace bridge_detail

void bindPageFunctions(platform::Window& window, App& app) {
  window.bind("ss_setLang", bindTyped([](const std::string& code) { SetLang(code); }));
  window.bind("ss_choose", bindTyped([&app]() -> nlohmann::json {
                auto choice = app.choose();
                if (!choice) return nullptr;
                return {{"path", choice->path}, {"name", choice->name}};
              }));
  // The analysis answers later, from its own task, to this very call.
  window.bindAsync("ss_load", [&app](const std::string& argsJson, platform::Reply reply) {
    static constexpr bridge_detail::ArgKind kinds[] = {bridge_detail::ArgKind::Text};
    auto args = bridge_detail::decodeArgs(argsJson, kinds);
    if (!args) {
      reply(std::unexpected(args.error()));
      return;
    }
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

} // namespace brevona
