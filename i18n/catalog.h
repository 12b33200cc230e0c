#pragma once
// The host's message catalogue: every user-facing text the host makes is looked up here by key
// and formatted printf-style in the current language. The catalogue is decoded from the JSON held
// in the program image before main() runs; a catalogue that cannot be decoded ends the process.

#include "common/error.h"

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace brevona {

// One argument of T: an integer ("%d") or a text ("%s", and "%v" for an error's message).
using MsgArg = std::variant<std::int64_t, std::string>;

[[nodiscard]] inline MsgArg toMsgArg(const Error& e) {
  return e.message;
}
[[nodiscard]] inline MsgArg toMsgArg(std::string_view s) {
  return std::string(s);
}
[[nodiscard]] inline MsgArg toMsgArg(const std::string& s) {
  return s;
}
[[nodiscard]] inline MsgArg toMsgArg(const char* s) {
  return std::string(s);
}
template <std::integral I>
  requires(!std::same_as<I, bool>)
[[nodiscard]] MsgArg toMsgArg(I i) {
  return static_cast<std::int64_t>(i);
}

// The language codes the catalogue speaks, in the order in which the product lists them.
inline constexpr std::array<std::string_view, 12> languages = {"en", "de", "nl", "zh", "pt", "fr",
                                                               "es", "it", "ja", "pl", "tr", "ar"};

// Looks `key` up and formats it with `args`. A missing key yields the key itself (arguments
// ignored); a missing or empty text yields the English one, and without that an empty text.
// Without arguments the text is returned as stored, a "%" in it included. With arguments the text
// is a format: "%s" and "%v" take the next argument as text, "%d" as an integer, "%%" is a "%".
// An argument of the other kind prints as it is; a placeholder without an argument is left as
// written and surplus arguments are ignored. Any thread.
[[nodiscard]] std::string Tv(std::string_view key, std::span<const MsgArg> args);

template <class... A> [[nodiscard]] std::string T(std::string_view key, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return Tv(key, {});
  } else {
    const MsgArg list[] = {toMsgArg(args)...};
    return Tv(key, list);
  }
}

// Selects the language `code` when the catalogue entry "e_done" has a text for it (exact and
// case-sensitive, so exactly the twelve codes), else "en". Any thread.
void SetLang(std::string_view code);

// The current language code, "en" at start; safe from any thread, always one whole code.
[[nodiscard]] std::string curLang();

// `x` in fixed point with `decimals` digits (printf "%.*f" rounding of the exact value, ties to
// even; a negative count counts as 0), with a decimal comma in de, nl, pt, fr, es, it, pl and tr.
// Independent of the process locale.
[[nodiscard]] std::string Num(int decimals, double x);

// A size in MB as messages write it: Num with one decimal, two below 1 MB, as the output names
// do (one decimal would give 0.12 and 0.15 MB the same text).
[[nodiscard]] std::string NumMB(double megabytes);

// A duration as m:ss, or h:mm:ss from one hour on, rounded to the nearest second (halves away
// from zero). Meant for durations of zero and more; NaN counts as 0 and values beyond the range
// of a 64-bit nanosecond count as its limit.
[[nodiscard]] std::string fmtDur(double seconds);

// The product's settings that the texts carry.
inline constexpr std::string_view appName = "Brevona";
inline constexpr std::string_view appVersion = "1.0.0";

} // namespace brevona
