#include "engine/parallel_runs.h"

#include "engine/runner.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace brevona {
namespace {

struct Slot {
  std::size_t index = 0;
  double seconds = 0;
  std::atomic<double> fraction = 0;
  bool over = false; // guarded by the mutex
  Status status;
  StringLog log;
  std::jthread thread; // last: joined before the rest goes
};

} // namespace

Status runParallel(const Tools& tools, const Context& ctx, std::size_t count, int parallel,
                   LogSink& log, const std::function<PlannedRun(std::size_t)>& start,
                   const std::function<Status(std::size_t)>& finished,
                   const std::function<void(double)>& tick) {
  // The runs listen to a stop of their own, so one outcome can end the others.
  std::stop_source stop;
  const std::stop_callback relay(ctx.stop, [&stop] { stop.request_stop(); });
  const Context inner{stop.get_token(), ctx.deadline};

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<Slot>> running;
  std::size_t next = 0;
  std::vector<bool> ended(count, false); // runs whose `finished` has been called
  double doneSeconds = 0;
  Status outcome;
  const auto limit = static_cast<std::size_t>(std::max(1, parallel));

  while (true) {
    // Run i starts only once run i - limit has ended, so what a start may use of the earlier runs
    // does not hang on which of them ended first.
    while (outcome && !ctx.done() && next < count && running.size() < limit &&
           (next < limit || ended[next - limit])) {
      auto slot = std::make_unique<Slot>();
      PlannedRun planned = start(next);
      slot->index = next++;
      slot->seconds = planned.seconds;
      Slot* s = slot.get();
      s->thread = std::jthread([&, s, planned = std::move(planned)] {
        Status st = run(tools, inner, planned.seconds, planned.args, s->log,
                        [s](double f) { s->fraction = f; });
        const std::lock_guard lock(mutex);
        s->status = std::move(st);
        s->over = true;
        changed.notify_all();
      });
      running.push_back(std::move(slot));
    }
    if (running.empty()) break;
    {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::milliseconds(200), [&] {
        for (const auto& r : running)
          if (r->over) return true;
        return false;
      });
    }
    for (auto it = running.begin(); it != running.end();) {
      bool over = false;
      {
        const std::lock_guard lock(mutex);
        over = (*it)->over;
      }
      if (!over) {
        ++it;
        continue;
      }
      (*it)->thread.join();
      log.write((*it)->log.text());
      if (!(*it)->status) {
        if (outcome) outcome = std::unexpected((*it)->status.error());
        stop.request_stop();
      } else if (outcome) {
        doneSeconds += (*it)->seconds;
        ended[(*it)->index] = true;
        if (Status st = finished((*it)->index); !st) {
          outcome = std::move(st);
          stop.request_stop();
        }
      }
      it = running.erase(it);
    }
    double encoded = doneSeconds;
    for (const auto& r : running)
      encoded += r->fraction * r->seconds;
    if (outcome) tick(encoded);
  }
  if (ctx.done()) return std::unexpected(errCancelled());
  return outcome;
}

} // namespace brevona
