// The window shell on GTK 3 and WebKitGTK 4.1: a GtkWindow holding one WebKitWebView that shows
// only the page it was given. It carries the bridge protocol's texts between page and host.
#include "app/platform/window.h"

#include "app/platform/bridge_protocol.h"
#include "app/platform/linux/gtk_support.h"
#include "app/platform/linux/webkit_channel.h"
#include "app/platform/platform_text.h"
#include "common/fs.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace brevona::platform {
namespace {

// How long a closing window waits for the web view's helper processes to end.
constexpr auto kHelperLimit = std::chrono::milliseconds(1000);

// Shared with the idle callback, so that functions queued by other threads after the window has
// gone find a closed queue instead of a freed window.
struct DispatchQueue {
  std::mutex mu;
  std::deque<std::function<void()>> items;
  bool scheduled = false;
  bool open = true;
};

void runGuarded(const std::function<void()>& fn) {
  // An exception must not unwind through GLib's C frames.
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brevona: a queued function failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "brevona: a queued function failed\n");
  }
}

gboolean drainQueue(gpointer data) {
  const auto& queue = *static_cast<std::shared_ptr<DispatchQueue>*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mu);
    batch.swap(queue->items);
  }
  for (const auto& fn : batch) {
    {
      std::lock_guard lock(queue->mu);
      if (!queue->open) break; // a queued function closed the window
    }
    runGuarded(fn);
  }
  std::lock_guard lock(queue->mu);
  if (queue->open && !queue->items.empty()) return G_SOURCE_CONTINUE;
  queue->scheduled = false;
  return G_SOURCE_REMOVE;
}

void addUserScript(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void setIcon(GtkWindow* window, std::span<const unsigned char> png) {
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) != FALSE;
  const bool closed =
      gdk_pixbuf_loader_close(loader, nullptr) != FALSE; // always, even after a failure
  if (written && closed) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
      gtk_window_set_icon(window, pixbuf);
  }
  g_object_unref(loader);
}

WebKitWebsiteDataManager* newDataManager(const std::string& dataDir) {
  if (dataDir.empty()) return webkit_website_data_manager_new_ephemeral();
  const std::string data = dataDir + "/data";
  const std::string cache = dataDir + "/cache";
  // Made here, not lazily by WebKit, so that the folders exist with private permissions at once.
  g_mkdir_with_parents(data.c_str(), 0700);
  g_mkdir_with_parents(cache.c_str(), 0700);
  return webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                         "base-cache-directory", cache.c_str(), nullptr);
}

class GtkShell final : public Window {
public:
  explicit GtkShell(const WindowOptions& options)
      : queue_(std::make_shared<DispatchQueue>()),
        protocol_(std::make_unique<BridgeProtocol>(
            BridgeProtocol::Transport{[this](std::function<void()> fn) { dispatch(std::move(fn)); },
                                      [this](const std::string& script) { eval(script); },
                                      [this] { return showsOwnPage() ? generation_ : 0; }})),
        debug_(options.debug), autoFocus_(options.autoFocus) {}

  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  ~GtkShell() override {
    protocol_.reset(); // answers still on their way go nowhere
    {
      std::lock_guard lock(queue_->mu);
      queue_->open = false;
      queue_->items.clear();
    }
    if (content_ != nullptr) {
      g_signal_handlers_disconnect_by_data(content_, this);
      webkit_user_content_manager_unregister_script_message_handler(content_, gtk::kHandlerName);
      g_object_unref(content_);
    }
    if (display_ != nullptr) g_signal_handlers_disconnect_by_data(display_, this);
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
    // Whoever removes the view's data folder next must not find it made again by a helper.
    (void)gtk::awaitWebHelpers(kHelperLimit);
  }

  bool create(const WindowOptions& options) {
    WebKitWebsiteDataManager* data = newDataManager(options.dataDir);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, debug_ ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    content_ = webkit_user_content_manager_new();
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                "user-content-manager", content_, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(context);
    if (view == nullptr) return false;
    view_ = WEBKIT_WEB_VIEW(view);

    g_signal_connect(content_, "script-message-received::__brevona", G_CALLBACK(onMessage), this);
    if (!webkit_user_content_manager_register_script_message_handler(content_, gtk::kHandlerName)) {
      g_object_ref_sink(view);
      g_object_unref(view);
      view_ = nullptr;
      return false;
    }
    addUserScript(content_, BridgeProtocol::pageScript(gtk::kPost));
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), this);
    takeFileDrops(view);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, options.width > 0 ? options.width : 640,
                                options.height > 0 ? options.height : 480);
    setIcon(window, options.iconPng);
    if (options.centre) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), view);
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    // Destroyed from outside (another client destroyed its X window, as some window managers and
    // session ends do): GTK then destroys the widgets, and the view with them.
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroyed), this);
    display_ = gtk_widget_get_display(window_);
    g_signal_connect(display_, "closed", G_CALLBACK(onDisplayClosed), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(onFocusIn), this);
    gtk_widget_show_all(window_);
    if (autoFocus_) gtk_widget_grab_focus(view);
    return true;
  }

  void setSize(int width, int height, SizeHint hint) override {
    if (window_ == nullptr) return;
    GtkWindow* window = GTK_WINDOW(window_);
    switch (hint) {
    case SizeHint::None:
      gtk_widget_set_size_request(window_, -1, -1);
      gtk_window_set_resizable(window, TRUE);
      gtk_window_resize(window, width, height);
      return;
    case SizeHint::Fixed:
      gtk_widget_set_size_request(window_, width, height);
      gtk_window_set_resizable(window, FALSE);
      return;
    case SizeHint::Min:
      geometry_.min_width = width;
      geometry_.min_height = height;
      hints_ = static_cast<GdkWindowHints>(hints_ | GDK_HINT_MIN_SIZE);
      break;
    case SizeHint::Max:
      geometry_.max_width = width;
      geometry_.max_height = height;
      hints_ = static_cast<GdkWindowHints>(hints_ | GDK_HINT_MAX_SIZE);
      break;
    }
    gtk_window_set_geometry_hints(window, nullptr, &geometry_, hints_);
  }

  void bindAsync(const std::string& name, AsyncFn fn) override {
    const std::string stub = protocol_->bind(name, std::move(fn));
    if (!stub.empty()) addUserScript(content_, stub);
  }

  void addStartupScript(const std::string& script) override { addUserScript(content_, script); }

  void setHtml(const std::string& html) override {
    if (view_ == nullptr) return;
    ++ownLoadsPending_;
    webkit_web_view_load_html(view_, html.c_str(), gtk::kPageUri);
  }

  void run() override {
    while (!closed_)
      gtk_main();
  }

  void dispatch(std::function<void()> fn) override {
    std::lock_guard lock(queue_->mu);
    if (!queue_->open) return;
    queue_->items.push_back(std::move(fn));
    if (queue_->scheduled) return;
    queue_->scheduled = true;
    g_idle_add_full(
        G_PRIORITY_DEFAULT, drainQueue, new std::shared_ptr<DispatchQueue>(queue_),
        [](gpointer data) { delete static_cast<std::shared_ptr<DispatchQueue>*>(data); });
  }

  void eval(const std::string& script) override {
    if (view_ == nullptr) return; // the view has gone with its window
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void* nativeHandle() override { return window_; }

  void setDropHandlers(DropHandlers handlers) override { drops_ = std::move(handlers); }

  // The drop's steps after the toolkit has delivered it; the tests reach them through
  // gtk::dragHover and gtk::dropUris.
  void hover(bool over) {
    if (over == hovering_ || closed_) return;
    hovering_ = over;
    if (drops_.hover) drops_.hover(over);
  }

  void dropped(const std::vector<std::string>& uris) {
    hover(false);
    if (closed_ || !drops_.drop) return;
    drops_.drop(gtk::dropFromUris(uris));
  }

  void destroy() override {
    if (closed_) return;
    closed_ = true;
    if (window_ != nullptr) gtk_widget_hide(window_);
    if (gtk_main_level() > 0) gtk_main_quit();
  }

private:
  [[nodiscard]] bool showsOwnPage() const {
    if (view_ == nullptr) return false;
    const char* uri = webkit_web_view_get_uri(view_);
    return committed_ && !closed_ && uri != nullptr && std::string_view(uri) == gtk::kPageUri;
  }

  void handleMessage(const std::string& text) {
    if (!showsOwnPage()) return;
    protocol_->receive(text);
  }

  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const std::string message(text);
    g_free(text);
    static_cast<GtkShell*>(self)->handleMessage(message);
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    bool allow = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      // Only the load that setHtml started: our address, not a link, form, reload or redirect.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      allow =
          self->ownLoadsPending_ > 0 && uri != nullptr && std::string_view(uri) == gtk::kPageUri &&
          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
          !webkit_navigation_action_is_redirect(action);
      if (allow) --self->ownLoadsPending_;
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // Anything the view cannot show itself would become a download.
      allow = webkit_response_policy_decision_is_mime_type_supported(
                  WEBKIT_RESPONSE_POLICY_DECISION(decision)) != FALSE;
    }
    if (allow) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // The view's own drop handling (HTML drag and drop, or a navigation to the dropped file) is
  // replaced: the toolkit's drop site on the view takes only file lists, and every handler here
  // ends the signal before the view's class handler runs.
  void takeFileDrops(GtkWidget* view) {
    static GtkTargetEntry uriList = {const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_dest_set(view,
                      static_cast<GtkDestDefaults>(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_DROP),
                      &uriList, 1, GDK_ACTION_COPY);
    g_object_set_data(G_OBJECT(view), gtk::kShellKey, this);
    g_signal_connect(view, "drag-motion", G_CALLBACK(onDragMotion), this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(onDragLeave), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(onDragDrop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(onDragDataReceived), this);
  }

  static gboolean onDragMotion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
    static_cast<GtkShell*>(self)->hover(true);
    return TRUE;
  }

  static void onDragLeave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
    g_signal_stop_emission_by_name(widget, "drag-leave");
    static_cast<GtkShell*>(self)->hover(false);
  }

  static gboolean onDragDrop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer) {
    return TRUE; // the drop site asks for the data; it arrives in drag-data-received
  }

  static void onDragDataReceived(GtkWidget* widget, GdkDragContext*, gint, gint,
                                 GtkSelectionData* data, guint, guint, gpointer self) {
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(data)) {
      for (gchar** u = list; *u != nullptr; ++u)
        uris.emplace_back(*u);
      g_strfreev(list);
    }
    static_cast<GtkShell*>(self)->dropped(uris);
  }

  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer self) {
    return static_cast<GtkShell*>(self)->debug_ ? FALSE : TRUE;
  }

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      self->committed_ = false;
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      self->committed_ = true;
      ++self->generation_;
    }
  }

  // No error pages: a failed load leaves whatever the view shows.
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) {
    return TRUE;
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkShell*>(self)->destroy();
    return TRUE; // the widgets live until the object goes
  }

  // The widgets are being destroyed by the toolkit: from here on nothing touches them, and the
  // window counts as closed.
  void forget() {
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
    view_ = nullptr;
    window_ = nullptr;
    destroy();
  }

  static void onDestroyed(GtkWidget*, gpointer self) { static_cast<GtkShell*>(self)->forget(); }

  // A display closed under the window (its connection lost where the toolkit reports that
  // instead of ending the process) is a close; the widgets are left to go with the display.
  static void onDisplayClosed(GdkDisplay*, gboolean, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    g_signal_handlers_disconnect_by_data(self->display_, self);
    self->display_ = nullptr;
    self->forget();
  }

  static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (self->autoFocus_) gtk_widget_grab_focus(GTK_WIDGET(self->view_));
    return FALSE;
  }

  GtkWidget* window_ = nullptr; // null once the toolkit destroyed it
  WebKitWebView* view_ = nullptr;
  GdkDisplay* display_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::shared_ptr<DispatchQueue> queue_;
  std::unique_ptr<BridgeProtocol> protocol_;
  DropHandlers drops_;
  bool hovering_ = false;
  GdkGeometry geometry_{};
  GdkWindowHints hints_{};
  std::uint64_t generation_ = 0; // counts committed loads
  int ownLoadsPending_ = 0;      // setHtml loads not yet let through decide-policy
  bool committed_ = false;
  bool closed_ = false;
  bool debug_;
  bool autoFocus_;
};

} // namespace

namespace gtk {

Drop dropFromUris(const std::vector<std::string>& uris) {
  Drop drop;
  for (const std::string& uri : uris) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A host name in a file address is another computer unless it names this one.
    const bool local = path != nullptr && (host == nullptr || g_strcmp0(host, "localhost") == 0 ||
                                           g_strcmp0(host, g_get_host_name()) == 0);
    if (local) {
      const std::string bytes(path);
      drop.files.push_back(
          FileChoice{bytes, toValidUtf8(bytes), toValidUtf8(lastPathComponent(bytes))});
    } else {
      ++drop.notLocal;
    }
    g_free(path);
    g_free(host);
  }
  return drop;
}

void dragHover(GtkWidget* view, bool over) {
  if (auto* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(view), kShellKey)))
    shell->hover(over);
}

void dropUris(GtkWidget* view, const std::vector<std::string>& uris) {
  if (auto* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(view), kShellKey)))
    shell->dropped(uris);
}

} // namespace gtk

std::unique_ptr<Window> createWindow(const WindowOptions& options) {
  if (!gtk::initGtk()) return nullptr;
  auto shell = std::make_unique<GtkShell>(options);
  if (!shell->create(options)) return nullptr;
  return shell;
}

} // namespace brevona::platform
