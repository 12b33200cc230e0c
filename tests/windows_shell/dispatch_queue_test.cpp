// The WebView2 shell's dispatch queue: order, one posted message at a time, a modal dialog in a
// function keeping the later ones behind it, failed posts tried again, throwing functions, other
// threads, and a closed queue.
#include "app/platform/windows/dispatch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace brevona::platform::webview {
namespace {

// Stands in for the window's message queue: counts the wake-up messages it was asked to post.
struct Window {
  int posts = 0;
  int pending = 0;
  bool refuse = false;
  std::function<bool()> post() {
    return [this] {
      if (refuse) return false;
      ++posts;
      ++pending;
      return true;
    };
  }
  // The message loop: delivers the posted messages.
  void pump(DispatchQueue& q) {
    while (pending > 0) {
      --pending;
      q.drain();
    }
  }
};

TEST(DispatchQueue, FunctionsRunInOrderWithOneMessageUntilTheQueueIsEmpty) {
  Window w;
  DispatchQueue q(w.post());
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i)
    q.push([&ran, i] { ran.push_back(i); });
  EXPECT_EQ(w.posts, 1);
  w.pump(q);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  q.push([&ran] { ran.push_back(5); });
  EXPECT_EQ(w.posts, 2) << "an empty queue needs a new message";
  w.pump(q);
  EXPECT_EQ(ran.back(), 5);
}

TEST(DispatchQueue, AModalDialogInAFunctionKeepsTheLaterOnesBehindIt) {
  Window w;
  DispatchQueue q(w.post());
  std::vector<std::string> ran;
  q.push([&] {
    ran.emplace_back("dialog opens");
    q.push([&] { ran.emplace_back("queued during the dialog"); });
    w.pump(q); // the dialog's own message loop
    ran.emplace_back("dialog closes");
  });
  q.push([&] { ran.emplace_back("queued before the dialog"); });
  w.pump(q);
  EXPECT_EQ(ran,
            (std::vector<std::string>{"dialog opens", "dialog closes", "queued before the dialog",
                                      "queued during the dialog"}));
  EXPECT_EQ(w.posts, 1);
}

TEST(DispatchQueue, AFailedPostIsTriedAgainByTheNextPush) {
  Window w;
  DispatchQueue q(w.post());
  std::vector<int> ran;
  w.refuse = true; // the message queue is full
  q.push([&ran] { ran.push_back(1); });
  EXPECT_EQ(w.posts, 0);
  w.refuse = false;
  q.push([&ran] { ran.push_back(2); });
  EXPECT_EQ(w.posts, 1);
  w.pump(q);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(DispatchQueue, AThrowingFunctionDoesNotStopTheOthers) {
  Window w;
  DispatchQueue q(w.post());
  std::vector<int> ran;
  q.push([] { throw std::runtime_error("boom"); });
  q.push([] { throw 42; });
  q.push([&ran] { ran.push_back(3); });
  w.pump(q);
  EXPECT_EQ(ran, (std::vector<int>{3}));
}

TEST(DispatchQueue, AClosedQueueRunsAndKeepsNothing) {
  Window w;
  DispatchQueue q(w.post());
  int ran = 0;
  q.push([&ran] { ++ran; });
  q.push([&] {
    ++ran;
    q.close(); // a function that closes the window
  });
  q.push([&ran] { ++ran; });
  w.pump(q);
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(q.open());
  q.push([&ran] { ++ran; });
  q.drain();
  EXPECT_EQ(ran, 2);
}

TEST(DispatchQueue, OtherThreadsQueueWhileTheWindowsThreadRuns) {
  std::atomic<int> posts{0};
  DispatchQueue q([&posts] {
    ++posts;
    return true;
  });
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&q, &seen, t] {
      for (int i = 0; i < kEach; ++i)
        q.push([&seen, t, i] { seen[t].push_back(i); });
    });
  std::atomic<bool> done{false};
  std::thread window([&] {
    while (!done)
      q.drain();
    q.drain();
  });
  for (auto& t : threads)
    t.join();
  done = true;
  window.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(seen[t][i], i) << "thread " << t << " out of order";
  }
  EXPECT_GE(posts.load(), 1);
}

} // namespace
} // namespace brevona::platform::webview
