// The window shell on WebView2: a top-level window whose client area is one WebView2 control that
// shows only the page it was given. It carries the bridge protocol's texts between page and host.
#include "app/platform/window.h"

#include "app/platform/bridge_protocol.h"
#include "app/platform/windows/com_support.h"
#include "app/platform/windows/dispatch_queue.h"
#include "app/platform/windows/webview2.h"
#include "app/platform/windows/webview_rules.h"
#include "app/platform/windows/win_text.h"
#include "common/win32_support.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace brevona::platform {
namespace {

using namespace webview2;

constexpr const wchar_t* kWindowClass = L"BrevonaWindow";
constexpr UINT kDispatchMessage = WM_APP + 1;
// How long a closing window waits for the web view's browser process, which writes into the
// view's data folder until it ends.
constexpr DWORD kBrowserLimitMs = 2000;

// The loader's entry, from WebView2Loader.dll beside the program or in the system folder; none
// where the loader is missing, damaged or lacks it.
CreateEnvironmentWithOptionsFn loaderEntry() {
  HMODULE loader =
      ::LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (loader == nullptr)
    loader = ::LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return win::exportOf<CreateEnvironmentWithOptionsFn>(loader,
                                                       "CreateCoreWebView2EnvironmentWithOptions");
}

// The host's clean-up for a session that ends while the window is open (see
// setDisplayLostHandler).
std::mutex sessionEndMu;
std::function<void()>& sessionEndCleanup() {
  static std::function<void()> fn;
  return fn;
}

// A pointer that a window message or the window's own data carries as a number.
template <class T> T* carried(LONG_PTR value) {
  return reinterpret_cast<T*>(value); // NOLINT(performance-no-int-to-ptr): how the system passes it
}

struct Creation {
  bool done = false;
  HRESULT result = E_FAIL;
  Com<ICoreWebView2Controller> controller;
};

class WebViewShell final : public Window {
public:
  explicit WebViewShell(const WindowOptions& options)
      // Its functions run only while it is open, which it is no longer once the shell goes, so
      // that functions queued by other threads then find a closed queue, not a freed window.
      : queue_(std::make_shared<webview::DispatchQueue>(
            [this] { return ::PostMessageW(hwnd_, kDispatchMessage, 0, 0) != FALSE; })),
        protocol_(std::make_unique<BridgeProtocol>(
            BridgeProtocol::Transport{[this](std::function<void()> fn) { dispatch(std::move(fn)); },
                                      [this](const std::string& script) { eval(script); },
                                      [this] { return closed_ ? 0 : gate_.page(); }})),
        debug_(options.debug), autoFocus_(options.autoFocus) {}

  WebViewShell(const WebViewShell&) = delete;
  WebViewShell& operator=(const WebViewShell&) = delete;

  ~WebViewShell() override {
    protocol_.reset(); // answers still on their way go nowhere
    queue_->close();
    if (webview_) {
      for (const auto& [remove, token] : tokens_)
        (webview_.get()->*remove)(token);
      if (downloadToken_) webview4_->remove_DownloadStarting(*downloadToken_);
    }
    if (controller_) controller_->Close();
    webview4_ = {};
    webview_ = {};
    controller_ = {};
    if (hwnd_ != nullptr) {
      ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      ::DestroyWindow(hwnd_);
    }
    // Whoever removes the view's data folder next must not find it still in use.
    if (browser_ != nullptr) {
      awaitProcess(browser_, kBrowserLimitMs);
      ::CloseHandle(browser_);
    }
  }

  bool create(CreateEnvironmentWithOptionsFn createEnvironment, const WindowOptions& options) {
    if (!registerClass()) return false;
    const int width = options.width > 0 ? options.width : 640;
    const int height = options.height > 0 ? options.height : 480;
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    if (options.centre) {
      RECT work{};
      if (::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0) != FALSE) {
        x = work.left + ((work.right - work.left) - width) / 2;
        y = work.top + ((work.bottom - work.top) - height) / 2;
      }
    }
    hwnd_ = ::CreateWindowExW(0, kWindowClass, win32::widen(options.title).c_str(),
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, x, y, width, height, nullptr,
                              nullptr, ::GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr) return false;
    if (!createView(createEnvironment, options.dataDir)) return false;
    configure();
    resize();
    controller_->put_IsVisible(TRUE);
    ::ShowWindow(hwnd_, SW_SHOWNORMAL);
    ::UpdateWindow(hwnd_);
    if (autoFocus_) focusView();
    return true;
  }

  void setSize(int width, int height, SizeHint hint) override {
    switch (hint) {
    case SizeHint::None:
    case SizeHint::Fixed: {
      LONG_PTR style = ::GetWindowLongPtrW(hwnd_, GWL_STYLE);
      style = hint == SizeHint::Fixed ? (style & ~LONG_PTR{WS_THICKFRAME | WS_MAXIMIZEBOX})
                                      : (style | WS_THICKFRAME | WS_MAXIMIZEBOX);
      ::SetWindowLongPtrW(hwnd_, GWL_STYLE, style);
      ::SetWindowPos(hwnd_, nullptr, 0, 0, width, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
      return;
    }
    case SizeHint::Min:
      minSize_ = POINT{width, height};
      return;
    case SizeHint::Max:
      maxSize_ = POINT{width, height};
      return;
    }
  }

  void bindAsync(const std::string& name, AsyncFn fn) override {
    const std::string stub = protocol_->bind(name, std::move(fn));
    if (!stub.empty()) addScript(webview::topFrameOnly(stub));
  }

  void addStartupScript(const std::string& script) override {
    addScript(webview::topFrameOnly(script));
  }

  void setHtml(const std::string& html) override {
    pendingHtml_ = win32::widen(html);
    navigateWhenReady();
  }

  void run() override {
    MSG msg{};
    while (!closed_) {
      const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0 || got == -1) break;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  void dispatch(std::function<void()> fn) override { queue_->push(std::move(fn)); }

  void eval(const std::string& script) override {
    if (!webview_ || closed_) return;
    webview_->ExecuteScript(win32::widen(script).c_str(), nullptr);
  }

  void* nativeHandle() override { return hwnd_; }

  void setDropHandlers(DropHandlers handlers) override { drops_ = std::move(handlers); }

  void destroy() override {
    if (closed_) return;
    closed_ = true;
    ::ShowWindow(hwnd_, SW_HIDE);
    ::PostMessageW(hwnd_, WM_NULL, 0, 0); // wakes run()
  }

private:
  using Remove = HRESULT (STDMETHODCALLTYPE ICoreWebView2::*)(EventRegistrationToken);

  static bool registerClass() {
    static const bool registered = [] {
      HINSTANCE instance = ::GetModuleHandleW(nullptr);
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = windowProc;
      wc.hInstance = instance;
      // Icon resource 1, the program file's own icon.
      wc.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0,
                                                 LR_DEFAULTSIZE | LR_SHARED));
      wc.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                   ::GetSystemMetrics(SM_CXSMICON),
                                                   ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
      wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
      wc.hbrBackground = ::GetSysColorBrush(COLOR_WINDOW);
      wc.lpszClassName = kWindowClass;
      return ::RegisterClassExW(&wc) != 0;
    }();
    return registered;
  }

  // The environment and the controller are made asynchronously; the window's thread waits for
  // both, handling its messages meanwhile, before anything is shown.
  bool createView(CreateEnvironmentWithOptionsFn createEnvironment, const std::string& dataDir) {
    const std::wstring folder = dataDir.empty() ? std::wstring() : win32::systemPath(dataDir);
    if (!folder.empty()) ::CreateDirectoryW(folder.c_str(), nullptr);
    // Shared with the handlers, which the runtime may still hold after a failed start.
    auto creation = std::make_shared<Creation>();
    HWND parent = hwnd_;
    auto onController = makeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [creation](HRESULT result, ICoreWebView2Controller* controller) {
          creation->result = controller != nullptr ? result : E_FAIL;
          if (SUCCEEDED(creation->result))
            creation->controller = Com<ICoreWebView2Controller>::ref(controller);
          creation->done = true;
          return S_OK;
        });
    auto onEnvironment = makeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [creation, parent, onController](HRESULT result, ICoreWebView2Environment* environment) {
          if (FAILED(result) || environment == nullptr) {
            creation->result = FAILED(result) ? result : E_FAIL;
            creation->done = true;
            return S_OK;
          }
          const HRESULT started =
              environment->CreateCoreWebView2Controller(parent, onController.get());
          if (FAILED(started)) {
            creation->result = started;
            creation->done = true;
          }
          return S_OK;
        });
    const HRESULT started = createEnvironment(nullptr, folder.empty() ? nullptr : folder.c_str(),
                                              nullptr, onEnvironment.get());
    if (FAILED(started)) return false;
    bool quit = false;
    WPARAM quitCode = 0;
    MSG msg{};
    while (!creation->done) {
      const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
      if (got == -1) break;
      if (got == 0) { // kept for the loop that comes after
        quit = true;
        quitCode = msg.wParam;
        break;
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
    if (!creation->done || FAILED(creation->result) || !creation->controller) return false;
    controller_ = std::move(creation->controller);
    if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_) return false;
    return true;
  }

  void configure() {
    Com<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(settings.put())) && settings) {
      const BOOL debug = debug_ ? TRUE : FALSE;
      settings->put_IsScriptEnabled(TRUE);
      settings->put_IsWebMessageEnabled(TRUE);
      settings->put_AreDevToolsEnabled(debug);
      settings->put_AreDefaultContextMenusEnabled(debug);
      settings->put_AreHostObjectsAllowed(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsBuiltInErrorPageEnabled(FALSE); // a failed load leaves what is shown
      if (auto settings3 = settings.as<ICoreWebView2Settings3>())
        settings3->put_AreBrowserAcceleratorKeysEnabled(debug);
    }

    EventRegistrationToken token{};
    auto onStarting = makeHandler<ICoreWebView2NavigationStartingEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          onNavigationStarting(args);
          return S_OK;
        });
    if (SUCCEEDED(webview_->add_NavigationStarting(onStarting.get(), &token)))
      tokens_.emplace_back(&ICoreWebView2::remove_NavigationStarting, token);
    // No frame of the page loads anything.
    auto onFrameStarting = makeHandler<ICoreWebView2NavigationStartingEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          args->put_Cancel(TRUE);
          return S_OK;
        });
    if (SUCCEEDED(webview_->add_FrameNavigationStarting(onFrameStarting.get(), &token)))
      tokens_.emplace_back(&ICoreWebView2::remove_FrameNavigationStarting, token);
    auto onLoading = makeHandler<ICoreWebView2ContentLoadingEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
          UINT64 id = 0;
          BOOL errorPage = FALSE;
          args->get_NavigationId(&id);
          args->get_IsErrorPage(&errorPage);
          gate_.contentLoading(id, errorPage != FALSE);
          return S_OK;
        });
    if (SUCCEEDED(webview_->add_ContentLoading(onLoading.get(), &token)))
      tokens_.emplace_back(&ICoreWebView2::remove_ContentLoading, token);
    auto onMessage = makeHandler<ICoreWebView2WebMessageReceivedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          onWebMessage(args);
          return S_OK;
        });
    if (SUCCEEDED(webview_->add_WebMessageReceived(onMessage.get(), &token)))
      tokens_.emplace_back(&ICoreWebView2::remove_WebMessageReceived, token);
    // Handled without a new view given: no window opens, and window.open gives null.
    auto onNewWindow = makeHandler<ICoreWebView2NewWindowRequestedEventHandler>(
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          args->put_Handled(TRUE);
          return S_OK;
        });
    if (SUCCEEDED(webview_->add_NewWindowRequested(onNewWindow.get(), &token)))
      tokens_.emplace_back(&ICoreWebView2::remove_NewWindowRequested, token);
    // Every download starts from a navigation, which is refused above; where the runtime
    // announces downloads, they are cancelled too.
    webview4_ = webview_.as<ICoreWebView2_4>();
    if (webview4_) {
      auto onDownload = makeHandler<ICoreWebView2DownloadStartingEventHandler>(
          [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
            args->put_Cancel(TRUE);
            args->put_Handled(TRUE);
            return S_OK;
          });
      if (SUCCEEDED(webview4_->add_DownloadStarting(onDownload.get(), &token)))
        downloadToken_ = token;
    }

    UINT32 pid = 0;
    if (SUCCEEDED(webview_->get_BrowserProcessId(&pid)) && pid != 0)
      browser_ = ::OpenProcess(SYNCHRONIZE, FALSE, pid);

    // The bridge's page side first, before every other start-up script.
    addScript(webview::topFrameOnly(BridgeProtocol::pageScript(webview::postExpression())));
    addScript(webview::topFrameOnly(webview::dropScript()));
  }

  // Start-up scripts are added asynchronously; the page is loaded once all of them are in, so
  // that none misses its first load.
  void addScript(const std::string& script) {
    ++scriptsPending_;
    // The runtime may answer after the shell has gone.
    auto onAdded = makeHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [this, alive = std::weak_ptr<webview::DispatchQueue>(queue_)](HRESULT, LPCWSTR) {
          const auto queue = alive.lock();
          if (!queue || !queue->open()) return S_OK;
          --scriptsPending_;
          navigateWhenReady();
          return S_OK;
        });
    if (FAILED(webview_->AddScriptToExecuteOnDocumentCreated(win32::widen(script).c_str(),
                                                             onAdded.get())))
      --scriptsPending_;
  }

  void navigateWhenReady() {
    if (scriptsPending_ > 0 || !pendingHtml_ || closed_) return;
    const std::wstring html = std::move(*pendingHtml_);
    pendingHtml_.reset();
    gate_.expectOwnLoad();
    webview_->NavigateToString(html.c_str());
  }

  void onNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
    CoText uri;
    BOOL user = FALSE;
    BOOL redirected = FALSE;
    UINT64 id = 0;
    args->get_Uri(uri.put());
    args->get_IsUserInitiated(&user);
    args->get_IsRedirected(&redirected);
    args->get_NavigationId(&id);
    const bool allow =
        !closed_ && gate_.allowNavigation(uri.utf8(), user != FALSE, redirected != FALSE, id);
    if (!allow) args->put_Cancel(TRUE);
  }

  // The runtime raises this event only for messages of the top-level document; its address must
  // be the shell's own page. What the message asks for runs after the handler has returned, in
  // order: a bound function may show a modal dialog, and the runtime does not support a nested
  // message loop inside its event handlers.
  void onWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (closed_) return;
    CoText source;
    if (FAILED(args->get_Source(source.put())) || !gate_.acceptMessage(source.utf8())) return;
    CoText text;
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) return; // not a text: not ours
    std::string message = text.utf8();
    const webview::ShellMessage what = webview::classify(message);
    switch (what.kind) {
    case webview::ShellMessage::Kind::Bridge:
      later([this, message = std::move(message)] { protocol_->receive(message); });
      return;
    case webview::ShellMessage::Kind::DragOver:
      later([this] { hover(true); });
      return;
    case webview::ShellMessage::Kind::DragLeave:
      later([this] { hover(false); });
      return;
    case webview::ShellMessage::Kind::Drop: {
      // The dropped files' objects live as long as the event's arguments.
      Drop drop = droppedFiles(args, what.otherItems);
      later([this, drop = std::move(drop)] { dropped(drop); });
      return;
    }
    }
  }

  // Runs `fn` from the dispatch queue, unless the page that asked for it is no longer shown.
  void later(std::function<void()> fn) {
    dispatch([this, page = gate_.page(), fn = std::move(fn)] {
      if (!closed_ && gate_.page() == page) fn();
    });
  }

  void hover(bool over) {
    if (over == hovering_ || closed_) return;
    hovering_ = over;
    if (drops_.hover) drops_.hover(over);
  }

  void dropped(const Drop& drop) {
    hover(false);
    if (closed_ || !drops_.drop) return;
    drops_.drop(drop);
  }

  static Drop droppedFiles(ICoreWebView2WebMessageReceivedEventArgs* args, std::size_t otherItems) {
    std::vector<std::string> paths;
    auto withObjects = Com<ICoreWebView2WebMessageReceivedEventArgs>::ref(args)
                           .as<ICoreWebView2WebMessageReceivedEventArgs2>();
    Com<ICoreWebView2ObjectCollectionView> objects;
    if (withObjects && SUCCEEDED(withObjects->get_AdditionalObjects(objects.put())) && objects) {
      UINT32 count = 0;
      objects->get_Count(&count);
      for (UINT32 i = 0; i < count; ++i) {
        Com<IUnknown> object;
        CoText path;
        objects->GetValueAtIndex(i, object.put());
        auto file = object.as<ICoreWebView2File>();
        if (file && SUCCEEDED(file->get_Path(path.put())) && path.get() != nullptr) {
          paths.push_back(path.path());
        } else {
          ++otherItems;
        }
      }
    }
    return webview::dropFromPaths(paths, otherItems);
  }

  void resize() {
    if (!controller_) return;
    RECT bounds{};
    ::GetClientRect(hwnd_, &bounds);
    controller_->put_Bounds(bounds);
  }

  void focusView() {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  // The user logs off or the system shuts down: once this message has been answered the process
  // may end at any moment, and the window's loop never returns. As for a lost display on Linux,
  // the web view goes first (it writes into its data folder), then the host's clean-up runs, and
  // the process ends with status 0.
  void endSession() {
    std::function<void()> cleanup;
    {
      std::lock_guard lock(sessionEndMu);
      cleanup = sessionEndCleanup();
    }
    closed_ = true;
    if (controller_) controller_->Close();
    if (browser_ != nullptr) ::WaitForSingleObject(browser_, kBrowserLimitMs);
    if (cleanup) {
      try {
        cleanup();
      } catch (...) { // NOLINT(bugprone-empty-catch): the process ends either way
      }
    }
    ::ExitProcess(0);
  }

  static void awaitProcess(HANDLE process, DWORD limitMs) {
    const ULONGLONG until = ::GetTickCount64() + limitMs;
    for (;;) {
      const ULONGLONG now = ::GetTickCount64();
      if (now >= until) return;
      const DWORD left = static_cast<DWORD>(until - now);
      const DWORD woke = ::MsgWaitForMultipleObjects(1, &process, FALSE, left, QS_ALLINPUT);
      if (woke != WAIT_OBJECT_0 + 1) return; // ended, timed out or failed
      MSG msg{};
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        if (msg.message == WM_QUIT) {
          ::PostQuitMessage(static_cast<int>(msg.wParam));
          return;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
  }

  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kDispatchMessage:
      queue_->drain();
      return 0;
    case WM_SIZE:
      resize();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_GETMINMAXINFO: {
      auto* info = carried<MINMAXINFO>(lParam);
      if (minSize_) info->ptMinTrackSize = *minSize_;
      if (maxSize_) info->ptMaxTrackSize = *maxSize_;
      return 0;
    }
    case WM_DPICHANGED: {
      // The system suggests the window's place and size on a monitor of another scale.
      const auto* suggested = carried<const RECT>(lParam);
      ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && autoFocus_) focusView();
      break;
    case WM_SETFOCUS:
      if (autoFocus_) focusView();
      return 0;
    case WM_CLOSE:
      destroy(); // the window lives until the object goes
      return 0;
    case WM_ENDSESSION:
      if (wParam != FALSE) endSession();
      return 0;
    default:
      break;
    }
    return ::DefWindowProcW(hwnd_, message, wParam, lParam);
  }

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = carried<const CREATESTRUCTW>(lParam);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = carried<WebViewShell>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr || self->hwnd_ != hwnd)
      return ::DefWindowProcW(hwnd, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
  }

  HWND hwnd_ = nullptr;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> webview_;
  Com<ICoreWebView2_4> webview4_;
  std::vector<std::pair<Remove, EventRegistrationToken>> tokens_;
  std::optional<EventRegistrationToken> downloadToken_;
  HANDLE browser_ = nullptr;
  std::shared_ptr<webview::DispatchQueue> queue_;
  std::unique_ptr<BridgeProtocol> protocol_;
  webview::PageGate gate_;
  DropHandlers drops_;
  std::optional<std::wstring> pendingHtml_;
  std::optional<POINT> minSize_;
  std::optional<POINT> maxSize_;
  int scriptsPending_ = 0;
  bool hovering_ = false;
  bool closed_ = false;
  bool debug_;
  bool autoFocus_;
};

} // namespace

void setDisplayLostHandler(std::function<void()> cleanup) {
  std::lock_guard lock(sessionEndMu);
  sessionEndCleanup() = std::move(cleanup);
}

std::unique_ptr<Window> createWindow(const WindowOptions& options) {
  const CreateEnvironmentWithOptionsFn createEnvironment = loaderEntry();
  if (createEnvironment == nullptr) return nullptr;
  // The window's thread is a single-threaded apartment, as the web view requires.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) return nullptr;
  auto shell = std::make_unique<WebViewShell>(options);
  if (!shell->create(createEnvironment, options)) return nullptr;
  return shell;
}

} // namespace brevona::platform
