/*
 * Picks the file to open from the command-line words. windowArgs collects the words that are not
 * options and tests the first with looksLikeUri; an address must then yield a path through
 * localPathOfFileUri, or only a notice comes back. Plain and decoded paths both go through
 * absolutePath, and one it cannot resolve is kept as it is.
 */
#include "app/window_args.h"

#include "common/fs.h"
#include "i18n/catalog.h"

#include <cctype>
#include <vector>

namespace brevona {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool asciiEqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values other than EOF, hence the casts for bytes above 127.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::optional<std::string> percentDecoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two digits must follow: "%4" ends too early, while "%41" gives 4 * 16 + 1 = 65, "A".
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]);
    const int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt; // no path holds one
    out += c;
    i += 2;
  }
  return out;
}

} // namespace

bool looksLikeUri(std::string_view word) {
  const std::size_t colon = word.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(word[0]))) return false;
  for (char c : word.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  const std::string_view rest = word.substr(colon + 1);
  if (rest.starts_with("//")) return true;
  // Only "file" may do with a single slash, so "C:/v.mp4" stays a path although "C" would pass as
  // a scheme.
  return asciiEqualNoCase(word.substr(0, colon), "file") && rest.starts_with('/');
}

std::optional<std::string> localPathOfFileUri(std::string_view uri, std::string_view hostName) {
  if (uri.size() < 5 || !asciiEqualNoCase(uri.substr(0, 5), "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  // Tested before decoding, so a name may still hold these characters as %3F and %23.
  if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    const bool local = host.empty() || asciiEqualNoCase(host, "localhost") ||
                       (!hostName.empty() && asciiEqualNoCase(host, hostName));
    if (!local) return std::nullopt;
    // The slash itself stays: "//localhost/p" leaves "/p", which the absolute-path check below
    // needs.
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  return percentDecoded(rest);
}

WindowArgs windowArgs(std::span<const std::string> words, std::string_view hostName) {
  std::vector<std::string> files;
  bool optionsEnd = false;
  for (const std::string& w : words) {
    if (w.empty()) continue; // names nothing
    // Only the first "--" is consumed; a later one counts as a file. A lone "-" before it is
    // passed over as an option.
    if (!optionsEnd && w == "--")
      optionsEnd = true;
    else if (optionsEnd || w[0] != '-')
      files.push_back(w);
  }
  WindowArgs out;
  if (files.empty()) return out;
  const std::string& first = files.front();
  std::string path = first;
  if (looksLikeUri(first)) {
    const auto local = localPathOfFileUri(first, hostName);
    if (!local) {
      out.notice = T("argremote", first);
      return out;
    }
    path = *local;
  }
  const auto absolute = absolutePath(path);
  out.file = absolute ? *absolute : path;
  if (files.size() > 1) out.notice = T("argfirst", files.size(), lastPathComponent(out.file));
  return out;
}

} // namespace brevona
