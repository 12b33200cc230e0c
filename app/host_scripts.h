#pragma once
// What the host sends the page on its own: the scripts it evaluates there (progress, outcome,
// notices, a file chosen from outside, drags) and the answer to a load. Every text goes through
// Q (common/script_literal.h); numbers are written with a point whatever the locale.

#include <optional>
#include <string>
#include <string_view>

namespace brevona {

// The answer to a load, as JSON text: {} for a usable file, else {"error": text}.
[[nodiscard]] std::string loadedReply(const std::optional<std::string>& errorText);
// The fraction is written with four decimals. With `left`, the running encode's time left in
// seconds (-1: not yet known) follows, with one decimal.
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

} // namespace brevona
