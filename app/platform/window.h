#pragma once
// The window shell and the desktop services the host needs, behind one small interface. The host
// never includes a toolkit header; app/platform/linux/ implements this with GTK 3 and WebKitGTK.
//
// Threads: everything here is called on the UI thread (the thread that created the window),
// except Window::dispatch, which any thread may call.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brevona::platform {

enum class SizeHint { None, Fixed, Min, Max };

struct FileChoice {
  std::string path;     // the path as the system gave it (bytes; need not be UTF-8)
  std::string utf8Path; // its UTF-8 form, invalid bytes as U+FFFD
  std::string utf8Name; // the last path component in UTF-8
};

// Files dropped on the window: the local files in the order of the drop, and how many of the
// dropped items were addresses of something else (another computer, a web page).
struct Drop {
  std::vector<FileChoice> files;
  std::size_t notLocal = 0;
};

// What the window reports about drags of files over it; both run on the UI thread.
struct DropHandlers {
  std::function<void(bool over)> hover; // a drag of files entered (true) or left (false)
  std::function<void(const Drop& drop)> drop;
};

struct WindowOptions {
  bool debug = false;    // off: no developer tools, no context menu
  std::string dataDir;   // the web view's data and cache folder (made at once); empty: none on disk
  bool autoFocus = true; // the web view takes the focus whenever the window is activated
  std::string title;
  int width = 0; // outer size in pixels; 640 x 480 where zero
  int height = 0;
  std::span<const unsigned char> iconPng; // PNG bytes of the window icon; may be empty
  bool centre = true;
};

// A bound function: gets its call's arguments as one JSON array text, returns the result as JSON
// text ("null" or empty for none) or an error text that rejects the page's promise. A result that
// is not JSON rejects the promise with "invalid result"; an exception rejects it with its what().
using BoundResult = std::expected<std::string, std::string>;
using BoundFn = std::function<BoundResult(const std::string& argsJson)>;
// The answer to one call of a bound function: given once, at once or later, from any thread; it
// settles the promise of exactly that call, and is dropped when that page is no longer shown.
using Reply = std::function<void(BoundResult result)>;
// A bound function that answers through `reply`, e.g. when its work ends on another thread.
using AsyncFn = std::function<void(const std::string& argsJson, Reply reply)>;

class Window {
public:
  virtual ~Window() = default;
  virtual void setSize(int width, int height, SizeHint hint) = 0;
  // From the next page load on, the page has window.<name>(...) returning a promise. Binding a
  // name again replaces its function. A call is answered only while the page it came from is shown.
  virtual void bindAsync(const std::string& name, AsyncFn fn) = 0;
  // The same for a function that answers as it returns.
  void bind(const std::string& name, BoundFn fn) {
    bindAsync(name, [fn = std::move(fn)](const std::string& args, const Reply& reply) {
      reply(fn(args));
    });
  }
  // Runs at the start of every page load, before the page's own scripts, in the top frame only.
  virtual void addStartupScript(const std::string& script) = 0;
  virtual void setHtml(const std::string& html) = 0;
  // Runs the message loop until the window has been closed.
  virtual void run() = 0;
  // Queues `fn` onto the UI thread; queued functions run in the order queued. Any thread.
  virtual void dispatch(std::function<void()> fn) = 0;
  // Evaluates a script in the current page; no result.
  virtual void eval(const std::string& script) = 0;
  // The toolkit's window (a GtkWindow* on Linux), e.g. as the owner of dialogs.
  virtual void* nativeHandle() = 0;
  // A close request: the window disappears and run() returns (at once if it has not started).
  // Harmless when repeated. Functions still queued when the object is destroyed never run.
  virtual void destroy() = 0;
  // Takes drops of files from now on; the page itself never sees them, and the view never
  // navigates to a dropped file. Without handlers drops are refused.
  virtual void setDropHandlers(DropHandlers handlers) { (void)handlers; }
};

// Creates and shows the window; nullptr when there is no display or the web view cannot be made.
[[nodiscard]] std::unique_ptr<Window> createWindow(const WindowOptions& options);

// What runs when the connection to the display is lost mid-run (the display server ended, the
// session went): the toolkit cannot go on and the window's loop never returns, so `cleanup` does
// the close path's work (the job cancelled and its folder removed, the workspace removed). It runs
// once, on the thread that met the loss, after the web view's helper processes have been ended;
// the process then ends with status 0. Empty: the process just ends.
void setDisplayLostHandler(std::function<void()> cleanup);

// Names the program towards the desktop (its windows' class), so that the desktop matches them with
// the desktop entry of the same id. Call before anything else in this header.
void setApplicationId(const std::string& id);

// The desktop's text scale relative to 96 DPI on top of the toolkit's own scaling; none when
// unknown (callers then use 1).
[[nodiscard]] std::optional<double> systemDpiScale();

// The open-file dialog, modal over `owner`; none when cancelled or failed.
[[nodiscard]] std::optional<FileChoice> chooseVideo(Window* owner, const std::string& title,
                                                    const std::string& allFilesLabel);

// Shows the file selected in the desktop's file manager, or opens its folder. Not waited for;
// when neither can be done, `failed` runs later on the UI thread.
void showInFileManager(const std::string& path, std::function<void()> failed);
// Opens an address with the desktop's default handler. Not waited for; false when no handler
// could be started.
bool openUri(const std::string& uri);
// A modal error message titled with the product name; on standard error when there is no display.
void errorBox(const std::string& text);

} // namespace brevona::platform
