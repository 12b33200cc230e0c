#pragma once
// The WebView2 shell's dispatch queue: functions from any thread, run on the window's thread in
// the order queued. One posted window message wakes the window's thread; it counts as pending
// until the queue is empty, so a function that runs a modal dialog (a nested message loop) keeps
// the later ones waiting behind it. Toolkit-free, so it is tested without a window.

#include <deque>
#include <functional>
#include <mutex>

namespace brevona::platform::webview {

class DispatchQueue {
public:
  // `post` asks the window's thread to call drain() once; false when it could not.
  explicit DispatchQueue(std::function<bool()> post) : post_(std::move(post)) {}

  // Any thread. Dropped once the queue is closed.
  void push(std::function<void()> fn);
  // The window's thread, when the posted message arrives: runs the queued functions in order
  // until none is left or the queue is closed. A function that throws is reported on standard
  // error; the next ones still run.
  void drain();
  // From now on nothing runs and nothing is kept. Any thread.
  void close();
  [[nodiscard]] bool open() const;

private:
  mutable std::mutex mu_;
  std::deque<std::function<void()>> items_;
  std::function<bool()> post_;
  bool posted_ = false;
  bool open_ = true;
};

} // namespace brevona::platform::webview
