/*
 * Checks a JSON argument array against a list of kinds and turns results and exceptions back into
 * text. decodeArgs settles the array's shape and length first, so the loop can index both lists
 * together, and it stops at the first element of the wrong type. Bad arguments come back as error
 * texts rather than exceptions.
 */
#include "app/typed_binding.h"

#include <string_view>

namespace brevona::bridge_detail {

namespace {

std::string_view kindName(ArgKind k) {
  switch (k) {
  case ArgKind::Text:
    return "a text";
  case ArgKind::Number:
    return "a number";
  case ArgKind::Bool:
    return "a boolean";
  }
  return "a value";
}

} // namespace

std::expected<std::vector<ArgValue>, std::string> decodeArgs(const std::string& argsJson,
                                                             std::span<const ArgKind> kinds) {
  // With exceptions switched off, malformed text yields a discarded value, which the check below
  // rejects along with non-arrays.
  const nlohmann::json args = nlohmann::json::parse(argsJson, nullptr, false);
  if (args.is_discarded() || !args.is_array()) {
    return std::unexpected(std::string("function arguments are not a JSON array"));
  }
  if (args.size() != kinds.size())
    return std::unexpected(std::string("function arguments mismatch"));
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
      // Integers count as numbers too, so 3 arrives as 3.0.
      if ((ok = a.is_number())) out.emplace_back(a.get<double>());
      break;
    case ArgKind::Bool:
      if ((ok = a.is_boolean())) out.emplace_back(a.get<bool>());
      break;
    }
    if (!ok) {
      // Positions count from 1: ["a", true] for a text and a number gives "argument 2 must be a
      // number, not boolean".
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

} // namespace brevona::bridge_detail
