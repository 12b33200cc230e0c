#pragma once
// Typed binding: a native function of text, number and boolean parameters becomes a BoundFn that
// decodes the page's JSON argument array. A wrong count gives "function arguments mismatch", a
// wrong type a text naming the argument; the function's result goes back as JSON ("null" for
// void). No exception leaves the BoundFn.

#include "app/platform/window.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace brevona {

namespace bridge_detail {

enum class ArgKind { Text, Number, Bool };
using ArgValue = std::variant<std::string, double, bool>;

template <class P> constexpr ArgKind kindOf() {
  using D = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<D, std::string>)
    return ArgKind::Text;
  else if constexpr (std::is_same_v<D, double>)
    return ArgKind::Number;
  else {
    static_assert(std::is_same_v<D, bool>, "bound parameters are text, double or bool");
    return ArgKind::Bool;
  }
}

// The page's arguments, one value of the asked kind each, or the text that rejects the call.
[[nodiscard]] std::expected<std::vector<ArgValue>, std::string>
decodeArgs(const std::string& argsJson, std::span<const ArgKind> kinds);

// JSON text of a result; invalid UTF-8 in texts becomes U+FFFD rather than failing.
[[nodiscard]] std::string dumpJson(const nlohmann::json& value);

[[nodiscard]] std::string exceptionText(std::exception_ptr e);

} // namespace bridge_detail

template <class R, class... P> platform::BoundFn bindTyped(std::function<R(P...)> fn) {
  return
      [fn = std::move(fn)](const std::string& argsJson) -> std::expected<std::string, std::string> {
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

} // namespace brevona
