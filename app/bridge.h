#pragma once
// The page-host bridge: the quoted literal that every text takes on its way into a page script,
// the typed binding of native functions, the facade the page calls them through, and the scripts
// the host evaluates in the page. No toolkit code: the window is reached through platform::Window.

#include "app/platform/window.h"
#include "common/script_literal.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace brevona {

class App;

// The start-up script that defines window.brevona over the nine bound functions.
[[nodiscard]] std::string facadeScript();

// Host scripts. Every text goes through Q; the fraction is written with four decimals and a
// point whatever the locale.
// The answer to a load, as JSON text: {} for a usable file, else {"error": text}.
[[nodiscard]] std::string loadedReply(const std::optional<std::string>& errorText);
// With `left`, the running encode's time left in seconds (-1: not yet known) follows.
[[nodiscard]] std::string progressScript(double fraction, std::string_view message,
                                         std::optional<double> left = std::nullopt);
[[nodiscard]] std::string failedScript(std::string_view message);
// A message beside the result, e.g. where it was saved.
[[nodiscard]] std::string noticeScript(std::string_view message);
[[nodiscard]] std::string succeededScript(std::string_view message, std::string_view sizeText);
// A file chosen from outside the dialog (the command line, a drop): the page goes on as after a
// choice in the dialog; a non-empty `notice` is shown for a moment.
[[nodiscard]] std::string chosenScript(std::string_view path, std::string_view name,
                                       std::string_view notice);
// A drag of files over the window began (true) or ended (false).
[[nodiscard]] std::string dragOverScript(bool over);
// A short message about a drop that the page shows for a moment.
[[nodiscard]] std::string dropNoticeScript(std::string_view text);

// Typed binding: a native function of text, number and boolean parameters becomes a BoundFn
// that decodes the page's JSON argument array. A wrong count gives "function arguments mismatch",
// a wrong type a text naming the argument; the function's result goes back as JSON ("null" for
// void). No exception leaves the BoundFn.
namespace bridge_detail {

enum class ArgKind { Text, Number, Bool };
using ArgValue = std::variant<std::string, double, bool>;

template <class P> constexpr ArgKind kindOf() {
  using D = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<D, std::string>) return ArgKind::Text;
  else if constexpr (std::is_same_v<D, double>) return ArgKind::Number;
  else {
    static_assert(std::is_same_v<D, bool>, "bound parameters are text, double or bool");
    return ArgKind::Bool;
  }
}

[[nodiscard]] std::expected<std::vector<ArgValue>, std::string>
decodeArgs(const std::string& argsJson, std::span<const ArgKind> kinds);

// JSON text of a result; invalid UTF-8 in texts becomes U+FFFD rather than failing.
[[nodiscard]] std::string dumpJson(const nlohmann::json& value);

[[nodiscard]] std::string exceptionText(std::exception_ptr e);

} // namespace bridge_detail

template <class R, class... P> platform::BoundFn bindTyped(std::function<R(P...)> fn) {
  return [fn = std::move(fn)](const std::string& argsJson)
             -> std::expected<std::string, std::string> {
    try {
      static constexpr bridge_detail::ArgKind kinds[] = {bridge_detail::kindOf<P>()...,
                                                         bridge_detail::ArgKind::Text};
      auto args = bridge_detail::decodeArgs(
          argsJson, std::span<const bridge_detail::ArgKind>(kinds, sizeof...(P)));
      if (!args) return std::unexpected(args.error());
      auto call = [&]<std::size_t... I>(std::index_sequence<I...>) -> R {
        return fn(std::get<std::remove_cvref_t<P>>((*args)[I])...);
      };
      if constexpr (std::is_void_v<R>) {
        call(std::index_sequence_for<P...>{});
        return std::string("null");
      } else {
        return bridge_detail::dumpJson(nlohmann::json(call(std::index_sequence_for<P...>{})));
      }
    } catch (...) {
      return std::unexpected(bridge_detail::exceptionText(std::current_exception()));
    }
  };
}

template <class F> platform::BoundFn bindTyped(F fn) {
  return bindTyped(std::function(std::move(fn)));
}

// Binds the nine "ss_" functions to `app` in the order the page expects.
void bindPageFunctions(platform::Window& window, App& app);

} // namespace brevona
