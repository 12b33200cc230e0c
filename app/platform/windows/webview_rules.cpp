/*
 * Decides, without touching a web view, which loads and page messages the shell accepts and what a
 * drop of files means. dropScript builds its messages from the same constants that classify
 * compares against, so sender and reader stay in step, and the count classify returns becomes the
 * starting total in dropFromPaths. PageGate needs its calls in order: expectOwnLoad,
 * allowNavigation, contentLoading; only then can acceptMessage answer true.
 */
#include "app/platform/windows/webview_rules.h"

#include "app/platform/platform_text.h"

#include <charconv>

namespace brevona::platform::webview {
namespace {

constexpr std::string_view kDragOver = "brevona-shell:drag-over";
constexpr std::string_view kDragLeave = "brevona-shell:drag-leave";
constexpr std::string_view kDrop = "brevona-shell:drop:";

// A page set as a string is a data address while it is loaded and about:blank once shown.
bool isOwnPageAddress(std::string_view uri) {
  return uri == "about:blank" || uri.starts_with("data:text/html");
}

} // namespace

std::string postExpression() {
  // The outer function is called at once, so the result holds on to the view object, and calling
  // postMessage through it keeps its receiver.
  return "(function(w){return function(t){w.postMessage(t);};})(window.chrome.webview)";
}

std::string topFrameOnly(std::string_view script) {
  // The line break before the closing brace keeps a // comment at the script's end from swallowing
  // it.
  return "if(window===window.top){\n" + std::string(script) + "\n}";
}

// depth counts dragenter against dragleave, since crossing between elements enters the new one
// before leaving the old; only the first enter and the last leave can be reported. The number
// after the drop prefix counts what is not sent as a file: 0 with files beside the message, 1 for
// a dropped link, 3 for three files when the runtime cannot send objects.
std::string dropScript() {
  // Capturing listeners on the window run before any of the page's; preventDefault on dragover
  // and drop keeps the view from opening the file. Files travel as objects beside the message,
  // which gives the shell their full paths.
  return R"JS((function () {
  var view = window.chrome && window.chrome.webview;
  if (!view) return;
  var depth = 0;
  var has = function (t, type) { return !!t && Array.prototype.indexOf.call(t.types || [], type) >= 0; };
  var stop = function (e) { e.preventDefault(); e.stopImmediatePropagation(); };
  var say = function (text) { try { view.postMessage(text); } catch (e) {} };
  window.addEventListener('dragenter', function (e) {
    stop(e);
    if (depth++ === 0 && has(e.dataTransfer, 'Files')) say(')JS" +
         std::string(kDragOver) + R"JS(');
  }, true);
  window.addEventListener('dragover', function (e) {
    stop(e);
    if (e.dataTransfer) e.dataTransfer.dropEffect = has(e.dataTransfer, 'Files') ? 'copy' : 'none';
  }, true);
  window.addEventListener('dragleave', function (e) {
    stop(e);
    if (depth > 0 && --depth === 0) say(')JS" +
         std::string(kDragLeave) + R"JS(');
  }, true);
  window.addEventListener('drop', function (e) {
    stop(e);
    depth = 0;
    say(')JS" +
         std::string(kDragLeave) +
         R"JS(');
    var t = e.dataTransfer;
    var files = t && t.files ? t.files : [];
    var other = files.length === 0 && has(t, 'text/uri-list') ? 1 : 0;
    if (files.length === 0 && other === 0) return;
    try {
      if (files.length > 0 && view.postMessageWithAdditionalObjects)
        view.postMessageWithAdditionalObjects(')JS" +
         std::string(kDrop) + R"JS(' + other, files);
      else
        view.postMessage(')JS" +
         std::string(kDrop) + R"JS(' + (other + files.length));
    } catch (err) {}
  }, true);
})();)JS";
}

ShellMessage classify(std::string_view text) {
  if (text == kDragOver) return {ShellMessage::Kind::DragOver, 0};
  if (text == kDragLeave) return {ShellMessage::Kind::DragLeave, 0};
  if (!text.starts_with(kDrop)) return {};
  const std::string_view count = text.substr(kDrop.size());
  std::size_t other = 0;
  const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), other);
  // from_chars stops at the first non-digit, so "2x" parses as 2 and only the end check rejects
  // it; an overflowing number fails through ec.
  if (ec != std::errc() || end != count.data() + count.size() || count.empty())
    return {ShellMessage::Kind::Drop, 1}; // unreadable: something was dropped, not a file
  return {ShellMessage::Kind::Drop, other};
}

std::string lastComponent(std::string_view path) {
  // Stopping at one character keeps back() off an empty view; a lone separator then yields an
  // empty name.
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/'))
    path.remove_suffix(1);
  const std::size_t sep = path.find_last_of("\\/");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

bool isNetworkPath(std::string_view path) {
  const auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() < 2 || !sep(path[0]) || !sep(path[1])) return false;
  // "\\?\" and "\\.\" name this computer's own files and devices, except the "UNC" form.
  if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && sep(path[3])) {
    // "\\?\UNC\srv\a" leaves "UNC\srv\a" and counts as remote; "\\?\C:\a" leaves "C:\a" and does
    // not.
    const std::string_view rest = path.substr(4);
    return rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') &&
           (rest[1] == 'N' || rest[1] == 'n') && (rest[2] == 'C' || rest[2] == 'c') && sep(rest[3]);
  }
  return true;
}

Drop dropFromPaths(const std::vector<std::string>& paths, std::size_t otherItems) {
  Drop drop;
  drop.notLocal = otherItems;
  for (const std::string& path : paths) {
    if (path.empty() || isNetworkPath(path)) {
      ++drop.notLocal;
      continue;
    }
    drop.files.push_back(FileChoice{path, toValidUtf8(path), toValidUtf8(lastComponent(path))});
  }
  return drop;
}

bool PageGate::allowNavigation(std::string_view uri, bool userInitiated, bool redirected,
                               std::uint64_t navigationId) {
  // A refused navigation leaves pending_ untouched, so the expected load can still pass.
  if (pending_ <= 0 || userInitiated || redirected || !isOwnPageAddress(uri)) return false;
  --pending_;
  allowedKnown_ = true;
  allowedId_ = navigationId;
  return true;
}

void PageGate::contentLoading(std::uint64_t navigationId, bool errorPage) {
  shown_ = allowedKnown_ && navigationId == allowedId_ && !errorPage;
  if (shown_) ++generation_;
  // The approval is spent whether or not the ids matched, so a later document needs a new one.
  allowedKnown_ = false;
}

bool PageGate::acceptMessage(std::string_view source) const {
  return shown_ && isOwnPageAddress(source);
}

bool isWebAddress(std::string_view uri) {
  if (!uri.starts_with("https://") || uri.size() <= 8) return false;
  for (const char c : uri) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
    // refused as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}')
      return false;
  }
  return true;
}

} // namespace brevona::platform::webview
