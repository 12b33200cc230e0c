#pragma once
// The window's command line: the file it opens with (a path or a local file: address, as file
// managers and desktop entries pass them) and what the window says about the rest.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brevona {

struct WindowArgs {
  std::string file;   // absolute path of the file to choose, or empty
  std::string notice; // shown in the window with the file (or alone); empty for none
};

// The window's words after the program name. Words that begin with "-" are options, which the
// window has none of and passes over, until "--", after which every word is a file. Of several
// files the first is taken and the notice says so; an address of something that is not a file of
// this computer ("file://other-host/…", "https://…") is refused with a notice. `hostName` is this
// computer's name, which a file address may carry.
[[nodiscard]] WindowArgs windowArgs(std::span<const std::string> words, std::string_view hostName);

// The path a "file:" address names on this computer: "file:///p", "file://localhost/p",
// "file://HOSTNAME/p" or "file:/p", with %XX escapes decoded. Nothing for another host, a
// relative or empty path, a broken or NUL escape, or a query or fragment.
[[nodiscard]] std::optional<std::string> localPathOfFileUri(std::string_view uri,
                                                            std::string_view hostName);

// True for a word that is an address ("scheme:…" with a scheme of letters, digits, "+", "-" and
// "." that begins with a letter, followed by "//" or, for "file:", by "/").
[[nodiscard]] bool looksLikeUri(std::string_view word);

// This computer's host name, as file addresses carry it; empty when unknown.
[[nodiscard]] std::string localHostName();

} // namespace brevona
