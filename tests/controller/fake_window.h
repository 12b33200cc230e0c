#pragma once
// A stand-in window without a display. The test's thread plays the UI thread: dispatched
// functions queue up until the test pumps them, and every evaluated script is recorded.

#include "app/platform/window.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace brevona::testing {

class FakeWindow final : public platform::Window {
public:
  void setSize(int width, int height, platform::SizeHint hint) override {
    sizes.push_back({width, height, hint});
  }
  void bindAsync(const std::string& name, platform::AsyncFn fn) override {
    boundNames.push_back(name);
    bound[name] = std::move(fn);
  }
  void addStartupScript(const std::string& script) override { startupScripts.push_back(script); }
  void setHtml(const std::string& page) override { html = page; }
  void run() override {}
  void dispatch(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }
  void eval(const std::string& script) override { scripts.push_back(script); }
  void* nativeHandle() override { return this; }
  void destroy() override {}

  // Runs queued functions until `done()` holds; gives up after `limit` (a generous ceiling that
  // only a broken program reaches). Returns whether `done()` held.
  bool pumpUntil(const std::function<bool()>& done,
                 std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      pump();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return done();
      // Conditions on files or other threads are polled; queued functions wake us at once.
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::milliseconds(10), [this] { return !queue_.empty(); });
    }
  }

  // Runs what is queued now.
  void pump() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

  // Scripts evaluated so far that begin with `prefix`.
  [[nodiscard]] std::vector<std::string> scriptsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& s : scripts)
      if (s.starts_with(prefix)) out.push_back(s);
    return out;
  }

  struct Size {
    int width, height;
    platform::SizeHint hint;
  };
  std::vector<Size> sizes;
  std::vector<std::string> boundNames;
  std::map<std::string, platform::AsyncFn> bound;
  std::vector<std::string> startupScripts;
  std::string html;
  std::vector<std::string> scripts; // evaluated, in order; UI thread only

private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

} // namespace brevona::testing
