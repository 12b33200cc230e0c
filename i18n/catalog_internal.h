#pragma once
// The pieces behind catalog.h, apart so that tests can drive them with catalogues of their own.
// Not for use outside i18n and its tests.

#include "common/error.h"
#include "i18n/catalog.h"

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brevona::i18n {

// Message key -> language code -> text.
using Catalog = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;

// Decodes a catalogue: one JSON object whose members are objects of texts. Anything else (bad
// JSON, invalid UTF-8, a member or text of another type) is an error. Never throws.
[[nodiscard]] Expected<Catalog> decodeCatalog(std::string_view json);

// Decodes `json`, or writes one line to standard error and ends the process with status 1 at
// once: the program cannot speak to its user without its catalogue.
[[nodiscard]] Catalog decodeCatalogOrExit(std::string_view json);

// The catalogue bytes held in the program image.
[[nodiscard]] std::string_view embeddedCatalog();

// The decoded catalogue of the image; decoded once, on first use or at start, whichever is first.
[[nodiscard]] const Catalog& catalog();

// What T does, on `cat` in the language `lang`.
[[nodiscard]] std::string translate(const Catalog& cat, std::string_view lang, std::string_view key,
                                    std::span<const MsgArg> args);

// The printf-style formatting of T with at least one argument (see catalog.h).
[[nodiscard]] std::string formatMessage(std::string_view format, std::span<const MsgArg> args);

// The code as stored in `cat` when SetLang accepts it, else nullptr. The result lives as long
// as `cat`.
[[nodiscard]] const std::string* acceptedLang(const Catalog& cat, std::string_view code);

} // namespace brevona::i18n
