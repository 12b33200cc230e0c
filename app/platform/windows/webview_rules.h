#pragma once
// The WebView2 shell's rules that need no web view: the page end of its message channel, its own
// start-up scripts, the messages it keeps for itself, which loads it lets through and which
// messages it answers, and what a drop of files means. Pure, so they are tested without a runtime.

#include "app/platform/window.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brevona::platform::webview {

// A script expression of a function that carries one text from the page to the shell.
[[nodiscard]] std::string postExpression();

// `script` guarded so that it runs in the top frame only: the runtime runs start-up scripts in
// every frame.
[[nodiscard]] std::string topFrameOnly(std::string_view script);

// The shell's start-up script for drags of files: the page never sees them, the view never opens
// a dropped file, and the shell hears of them through the messages below.
[[nodiscard]] std::string dropScript();

// What a message from the page is: a drag of files entered or left, a drop (its dropped files
// travel beside the message; `otherItems` counts what was dropped that is not a file), or
// anything else, which is the bridge protocol's.
struct ShellMessage {
  enum class Kind { Bridge, DragOver, DragLeave, Drop } kind = Kind::Bridge;
  std::size_t otherItems = 0;
};
[[nodiscard]] ShellMessage classify(std::string_view text);

// The last component of a Windows path; both separators count, trailing ones are ignored.
[[nodiscard]] std::string lastComponent(std::string_view path);

// A path on another computer: "\\server\share\..." or its long form "\\?\UNC\...".
[[nodiscard]] bool isNetworkPath(std::string_view path);

// The drop from the dropped files' paths (UTF-8) and the count of other dropped items: local
// files in order, network paths and other items counted as not local.
[[nodiscard]] Drop dropFromPaths(const std::vector<std::string>& paths, std::size_t otherItems);

// Which loads the view may make and which page it shows. Only the load that setHtml asked for is
// let through; every other navigation, a frame's included, is refused. Messages are answered only
// from the page that load made.
class PageGate {
public:
  // setHtml asked for a load of the shell's own page.
  void expectOwnLoad() { ++pending_; }
  // A top-level navigation is starting; true lets it go on.
  [[nodiscard]] bool allowNavigation(std::string_view uri, bool userInitiated, bool redirected,
                                     std::uint64_t navigationId);
  // The view has begun showing the document of navigation `navigationId`.
  void contentLoading(std::uint64_t navigationId, bool errorPage);
  // The page now shown: a number that changes with each own load, 0 while another is shown.
  [[nodiscard]] std::uint64_t page() const { return shown_ ? generation_ : 0; }
  // Whether a message whose document is `source` comes from the shell's own page.
  [[nodiscard]] bool acceptMessage(std::string_view source) const;

private:
  int pending_ = 0;
  bool allowedKnown_ = false;
  std::uint64_t allowedId_ = 0;
  bool shown_ = false;
  std::uint64_t generation_ = 0;
};

// Whether `uri` is an address the shell hands to the system's handler: https only, without blanks,
// quotes or control characters.
[[nodiscard]] bool isWebAddress(std::string_view uri);

} // namespace brevona::platform::webview
