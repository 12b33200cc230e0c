// The display under the window going away. A lost display connection (the X server ended, the
// session went) is fatal to GTK: Xlib's handler for it must not return, and GDK's own one ends the
// process at once, leaving the workspace and a running job's folder behind. Ours ends the web
// view's helpers, runs the host's clean-up and then ends the process. And a window destroyed by
// another client must not be taken for a fault of ours.
#include "app/platform/linux/gtk_support.h"
#include "app/platform/window.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

// Last: the extension hooks are declared with Xlib's internals, whose macros clash with C++.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xproto.h>
#include <X11/extensions/render.h>
#undef min
#undef max

namespace brevona::platform {
namespace {

constexpr auto kHelperLimit = std::chrono::milliseconds(1000);

std::mutex handlerMu;
std::function<void()>& handler() {
  static std::function<void()> fn;
  return fn;
}

std::atomic<bool> lost{false};

[[noreturn]] void endAfterLoss() {
  if (lost.exchange(true)) {
    // Another thread met the loss first and ends the process; this one waits for that.
    for (;;)
      ::pause();
  }
  std::fprintf(stderr, "brevona: the connection to the display was lost\n");
  // They would go on writing into the view's data folder while it is being removed.
  (void)gtk::endWebHelpers(kHelperLimit);
  std::function<void()> cleanup;
  {
    std::lock_guard lock(handlerMu);
    cleanup = handler();
  }
  if (cleanup) {
    try {
      cleanup();
    } catch (...) { // NOLINT(bugprone-empty-catch): the process ends either way
    }
  }
  std::fflush(nullptr);
  // Not exit(): the toolkits' exit handlers would talk to the display that is gone.
  ::_exit(0);
}

int onIoError(Display*) {
  endAfterLoss();
}

// The error code of RENDER's BadPicture on this display; -1 without the extension.
std::atomic<int> badPicture{-1};

// Another client may destroy our window at any moment (as some window managers and session ends
// do); until its destroy notice has been read, requests about it fail. GDK would take such an
// error for a bug of ours and end the process: for a window of ours it is left to the notice,
// which closes the window. Xlib asks every extension's error hook before the error handler, and
// GDK swaps the handler for each of its error traps, so the check is such a hook, of an
// extension of our own; every other error goes on to GDK as before.
int onXError(Display* xdisplay, xError* error, XExtCodes*, int* result) {
  // The server frees, with a window, the RENDER pictures made on it (cairo's and WebKit's drawing
  // into the window): their drawing requests already sent then fail as BadPicture, whose id is a
  // picture, not a window.
  const int code = error->errorCode;
  const bool gone = code == BadWindow || code == BadDrawable || code == BadPixmap ||
                    code == badPicture.load(std::memory_order_relaxed);
  // Resource numbers of ours carry our client's base (cairo's and WebKit's pictures and pixmaps of
  // the window included, which GDK does not know).
  const XID id = error->resourceID;
  const bool ours = (id & ~xdisplay->resource_mask) == xdisplay->resource_base;
  if (!gone || !ours) return False;
  *result = 0;
  return True;
}

} // namespace

void setDisplayLostHandler(std::function<void()> cleanup) {
  std::lock_guard lock(handlerMu);
  handler() = std::move(cleanup);
}

namespace gtk {

void watchDisplayLoss() {
  static std::once_flag once;
  std::call_once(once, [] {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    XSetIOErrorHandler(onIoError);
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    int opcode = 0;
    int firstEvent = 0;
    int firstError = 0;
    if (XQueryExtension(xdisplay, "RENDER", &opcode, &firstEvent, &firstError) != 0)
      badPicture.store(firstError + BadPicture, std::memory_order_relaxed);
    if (XExtCodes* codes = XAddExtension(xdisplay))
      XESetError(xdisplay, codes->extension, onXError);
  });
}

} // namespace gtk
} // namespace brevona::platform
