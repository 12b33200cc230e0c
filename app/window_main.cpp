#include "app/window_main.h"

#include "app/bridge.h"
#include "app/controller.h"
#include "app/page_assets.h"
#include "app/platform/platform_text.h"
#include "app/platform/window.h"
#include "common/fs.h"
#include "i18n/catalog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace brevona {

namespace {

using namespace std::chrono_literals;

Desktop systemDesktop() {
  Desktop d;
  d.chooseVideo = [](platform::Window* owner, const std::string& title,
                     const std::string& allFiles) {
    return platform::chooseVideo(owner, title, allFiles);
  };
  d.showInFileManager = [](const std::string& path, std::function<void()> failed) {
    platform::showInFileManager(path, std::move(failed));
  };
  d.openUri = [](const std::string& uri) { (void)platform::openUri(uri); };
  return d;
}

// Diagnostics for the start-up benchmark only: with BREVONA_TRACE_STARTUP set, standard error
// gets the wall-clock time of the page's first host call and of its first painted frame.
void traceLine(const char* what) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::fprintf(stderr, "brevona-trace %s %lld.%06ld\n", what, static_cast<long long>(ts.tv_sec),
               ts.tv_nsec / 1000);
}

// Binds through to `inner`, noting the first call of any bound function.
class FirstCallTracer final : public platform::Window {
public:
  explicit FirstCallTracer(platform::Window& inner) : inner_(inner) {}
  void bindAsync(const std::string& name, platform::AsyncFn fn) override {
    inner_.bindAsync(
        name, [flag = flag_, fn = std::move(fn)](const std::string& args, platform::Reply reply) {
          std::call_once(*flag, [] { traceLine("first-call"); });
          fn(args, std::move(reply));
        });
  }
  void setSize(int w, int h, platform::SizeHint hint) override { inner_.setSize(w, h, hint); }
  void addStartupScript(const std::string& s) override { inner_.addStartupScript(s); }
  void setHtml(const std::string& html) override { inner_.setHtml(html); }
  void run() override { inner_.run(); }
  void dispatch(std::function<void()> fn) override { inner_.dispatch(std::move(fn)); }
  void eval(const std::string& script) override { inner_.eval(script); }
  void* nativeHandle() override { return inner_.nativeHandle(); }
  void destroy() override { inner_.destroy(); }
  void setDropHandlers(platform::DropHandlers h) override { inner_.setDropHandlers(std::move(h)); }

private:
  platform::Window& inner_;
  std::shared_ptr<std::once_flag> flag_ = std::make_shared<std::once_flag>();
};

void installPaintTrace(platform::Window& w) {
  w.bind("ss_trace", [](const std::string&) -> std::expected<std::string, std::string> {
    traceLine("first-paint");
    return std::string("null");
  });
  w.addStartupScript("addEventListener('DOMContentLoaded',()=>requestAnimationFrame(()=>"
                     "requestAnimationFrame(()=>window.ss_trace())));");
}

// As start-up's own removal of the workspace does, for when the process cannot return there.
void removeWorkspaceNow(const std::string& workspace) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (removeAll(workspace)) return;
    std::this_thread::sleep_for(100ms);
  }
}

} // namespace

bool runWindow(const Tools& tools, const std::string& workspace, const std::string& file,
               std::stop_token stop, const std::string& notice) {
  platform::setApplicationId(BREVONA_APP_ID);
  const double scale = platform::systemDpiScale().value_or(1.0);

  platform::WindowOptions options;
  options.debug = false;
  options.dataDir = joinPath(workspace, "view");
  options.autoFocus = true;
  options.title = std::string(appName);
  options.width = static_cast<int>(820 * scale);
  options.height = static_cast<int>(720 * scale);
  options.iconPng = iconPng();
  options.centre = true;
  std::unique_ptr<platform::Window> window = platform::createWindow(options);
  if (!window) return false;

  auto app = std::make_shared<App>(tools, workspace, systemDesktop());
  app->attachWindow(window.get());
  window->setSize(static_cast<int>(720 * scale), static_cast<int>(680 * scale),
                  platform::SizeHint::Min);

  const char* trace = std::getenv("BREVONA_TRACE_STARTUP");
  if (trace != nullptr && *trace != '\0') {
    FirstCallTracer tracer(*window);
    installBridge(tracer, *app);
    installPaintTrace(*window);
  } else {
    installBridge(*window, *app);
  }
  if (!file.empty()) {
    window->addStartupScript(
        app->takeFileOnLoad(platform::FileChoice{file, platform::toValidUtf8(file),
                                                 platform::toValidUtf8(lastPathComponent(file))},
                            platform::toValidUtf8(notice)));
  } else if (!notice.empty()) {
    window->addStartupScript(app->noticeOnLoad(platform::toValidUtf8(notice)));
  }
  std::weak_ptr<App> weakApp = app;
  platform::DropHandlers drops;
  drops.hover = [weakApp](bool over) {
    if (auto a = weakApp.lock()) a->dragOver(over);
  };
  drops.drop = [weakApp](const platform::Drop& d) {
    if (auto a = weakApp.lock()) a->drop(d);
  };
  window->setDropHandlers(std::move(drops));
  window->setHtml(assembledPage());
  // A lost display never lets the loop below return, and the process ends without coming back
  // here or to the caller: the close path's clean-up runs there and then, the workspace's too.
  platform::setDisplayLostHandler([app, workspace] {
    app->shutdown(300ms, 5s);
    removeWorkspaceNow(workspace);
  });
  {
    // A signal closes the window on the UI thread, as its close button does.
    platform::Window* w = window.get();
    std::stop_callback onStop(stop, [w] { w->dispatch([w] { w->destroy(); }); });
    window->run();
  }

  // A running job is cancelled; its folder lies outside the workspace, so its clean-up is
  // waited for (bounded) before the window and then the workspace go.
  app->shutdown(300ms, 5s);
  window.reset();
  platform::setDisplayLostHandler({});
  return true;
}

} // namespace brevona
