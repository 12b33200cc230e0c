#pragma once
// The page's end of WebKit's message channel, without any toolkit header: the window shell
// registers the handler under this name, and the bridge protocol posts its calls through the
// expression. The page tests load the same scripts into another browser.

namespace brevona::platform::gtk {

inline constexpr const char* kHandlerName = "__brevona";

// A script expression of the function that carries one text to the shell.
inline constexpr const char* kPost = "(function(h){return function(t){h.postMessage(t);};})("
                                     "window.webkit.messageHandlers.__brevona)";

} // namespace brevona::platform::gtk
