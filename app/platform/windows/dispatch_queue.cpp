#include "app/platform/windows/dispatch_queue.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace brevona::platform::webview {

void DispatchQueue::push(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (!open_) return;
  items_.push_back(std::move(fn));
  if (!posted_) posted_ = post_(); // a failed post is tried again by the next push
}

void DispatchQueue::drain() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (!open_ || items_.empty()) {
        posted_ = false;
        return;
      }
      fn = std::move(items_.front());
      items_.pop_front();
    }
    // An exception must not unwind through the system's window procedure.
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "brevona: a queued function failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "brevona: a queued function failed\n");
    }
  }
}

void DispatchQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    open_ = false;
    dropped.swap(items_);
  }
  // Destroyed outside the lock: a function's captures may push again.
}

bool DispatchQueue::open() const {
  std::lock_guard lock(mu_);
  return open_;
}

} // namespace brevona::platform::webview
