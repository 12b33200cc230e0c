#include "i18n/catalog.h"

#include "common/format.h"
#include "i18n/catalog_internal.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <utility>

extern "C" const unsigned char brevona_messages[];
extern "C" const std::size_t brevona_messages_size;

namespace brevona {
namespace i18n {
namespace {

constexpr std::string_view commaLangs[] = {"de", "nl", "pt", "fr", "es", "it", "pl", "tr"};

// Points at a code stored in the catalogue; null stands for "en". A pointer is swapped whole,
// so a reader on another thread sees either the old code or the new one.
constinit std::atomic<const std::string*> currentLang{nullptr};

void appendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void appendArg(std::string& out, const MsgArg& arg) {
  if (const auto* i = std::get_if<std::int64_t>(&arg)) {
    appendInt(out, *i);
  } else {
    out += std::get<std::string>(arg);
  }
}

// Fills `cat`, which starts empty. Apart from decodeCatalog so that decodeCatalogOrExit can build
// the catalogue in place.
Status decodeInto(std::string_view json, Catalog& cat) {
  try {
    const auto doc = nlohmann::json::parse(json.begin(), json.end());
    if (!doc.is_object()) return fail("the catalogue is not a JSON object");
    for (const auto& [key, texts] : doc.items()) {
      if (!texts.is_object()) return fail("the entry \"" + key + "\" is not an object");
      auto& entry = cat[key];
      for (const auto& [lang, text] : texts.items()) {
        if (!text.is_string()) return fail("the text " + key + "/" + lang + " is not a string");
        entry.emplace(lang, text.get<std::string>());
      }
    }
    return {};
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

} // namespace

Expected<Catalog> decodeCatalog(std::string_view json) {
  Catalog cat;
  if (auto st = decodeInto(json, cat); !st) return std::unexpected(std::move(st.error()));
  return cat;
}

Catalog decodeCatalogOrExit(std::string_view json) {
  Catalog cat;
  if (auto st = decodeInto(json, cat); !st) {
    std::fputs("Brevona: the message catalogue cannot be decoded: ", stderr);
    std::fputs(st.error().message.c_str(), stderr);
    std::fputs("\n", stderr);
    std::_Exit(1);
  }
  return cat;
}

std::string_view embeddedCatalog() {
  return {reinterpret_cast<const char*>(brevona_messages), brevona_messages_size};
}

const Catalog& catalog() {
  // A function-local static: decoded exactly once, even when another translation unit's static
  // initialiser asks before this one's has run.
  static const Catalog cat = decodeCatalogOrExit(embeddedCatalog());
  return cat;
}

namespace {
// Decodes at start, before main, so that a broken catalogue stops the program before it does
// anything. It sits beside T so that every program using T links it.
[[maybe_unused]] const Catalog& decodedAtStart = catalog();
} // namespace

std::string formatMessage(std::string_view format, std::span<const MsgArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char verb = format[i + 1];
    if (verb == '%') {
      out += '%';
      ++i;
    } else if (verb == 's' || verb == 'd' || verb == 'v') {
      ++i;
      if (next < args.size()) {
        appendArg(out, args[next++]);
      } else {
        out += '%';
        out += verb;
      }
    } else {
      out += c; // not a placeholder: the '%' stands as written
    }
  }
  return out;
}

std::string translate(const Catalog& cat, std::string_view lang, std::string_view key,
                      std::span<const MsgArg> args) {
  const auto entry = cat.find(std::string(key));
  if (entry == cat.end()) return std::string(key);
  const auto& texts = entry->second;
  const std::string* text = nullptr;
  if (auto it = texts.find(std::string(lang)); it != texts.end() && !it->second.empty()) {
    text = &it->second;
  } else if (auto en = texts.find("en"); en != texts.end()) {
    text = &en->second;
  }
  if (text == nullptr) return {};
  if (args.empty()) return *text;
  return formatMessage(*text, args);
}

const std::string* acceptedLang(const Catalog& cat, std::string_view code) {
  const auto entry = cat.find("e_done");
  if (entry == cat.end()) return nullptr;
  const auto it = entry->second.find(std::string(code));
  return it == entry->second.end() ? nullptr : &it->first;
}

} // namespace i18n

std::string curLang() {
  const std::string* lang = i18n::currentLang.load(std::memory_order_acquire);
  return lang ? *lang : std::string("en");
}

void SetLang(std::string_view code) {
  i18n::currentLang.store(i18n::acceptedLang(i18n::catalog(), code), std::memory_order_release);
}

std::string Tv(std::string_view key, std::span<const MsgArg> args) {
  return i18n::translate(i18n::catalog(), curLang(), key, args);
}

std::string Num(int decimals, double x) {
  std::string s = fmtFixed(x, decimals);
  const std::string lang = curLang();
  if (std::ranges::find(i18n::commaLangs, lang) != std::end(i18n::commaLangs)) {
    if (auto dot = s.find('.'); dot != std::string::npos) s[dot] = ',';
  }
  return s;
}

std::string NumMB(double megabytes) {
  return Num(megabytes < 1 ? 2 : 1, megabytes);
}

namespace {

// printf's "%02d": at least two characters, zero-padded.
void appendTwoDigits(std::string& out, std::int64_t v) {
  if (v >= 0 && v < 10) out += '0';
  i18n::appendInt(out, v);
}

// seconds × 10^9, truncated toward zero, held within the range of the count.
std::int64_t toNanoseconds(double seconds) {
  const double ns = seconds * 1e9;
  constexpr double limit = 9223372036854775808.0; // 2^63
  if (std::isnan(ns)) return 0;
  if (ns >= limit) return std::numeric_limits<std::int64_t>::max();
  if (ns < -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ns);
}

} // namespace

std::string fmtDur(double seconds) {
  constexpr std::int64_t perSecond = 1'000'000'000;
  const std::int64_t ns = toNanoseconds(seconds);
  std::int64_t total = ns / perSecond;
  const std::int64_t rest = ns % perSecond; // same sign as ns
  if (rest >= perSecond / 2) {
    ++total;
  } else if (rest <= -perSecond / 2) {
    --total;
  }
  const std::int64_t h = total / 3600;
  const std::int64_t m = total / 60 % 60;
  const std::int64_t s = total % 60;
  std::string out;
  if (h <= 0) {
    i18n::appendInt(out, m);
  } else {
    i18n::appendInt(out, h);
    out += ':';
    appendTwoDigits(out, m);
  }
  out += ':';
  appendTwoDigits(out, s);
  return out;
}

} // namespace brevona
