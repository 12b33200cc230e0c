// MakePlanFor runs on every change of the size field in the window, so it must stay cheap.

#include "engine/plan.h"
#include "tests/plan/sources.h"

#include <benchmark/benchmark.h>

namespace brevona {
namespace {

using testing::source;

Options target(std::int64_t bytes, const char* codec) {
  Options o;
  o.TargetBytes = bytes;
  o.Codec = codec;
  o.Sharpen = true;
  return o;
}

// 24.5 MB counted in units of 1048576 bytes: 24.5 * 1048576 = 25690112.
constexpr std::int64_t k24_5MB = 25690112;

void run(benchmark::State& state, const MediaInfo& info, const Options& options) {
  // Only the planning is timed, since the callers build the source and options beforehand.
  // DoNotOptimize keeps the compiler from dropping a plan that nobody reads.
  for (auto _ : state) {
    auto plan = MakePlanFor(info, "mf", options);
    benchmark::DoNotOptimize(plan);
  }
}

void BM_Plan1080p30Short(benchmark::State& state) {
  run(state, source(1920, 1080, 30, 60), target(k24_5MB, ""));
}
void BM_Plan4K(benchmark::State& state) {
  run(state, source(3840, 2160, 30, 161), target(k24_5MB, ""));
}
// The tightest of the four budgets: 25690112 bytes over 7200 s leave about 28.5 kbit/s for
// everything in the file.
void BM_Plan7200sPass3(benchmark::State& state) {
  run(state, source(1920, 1080, 25, 7200), target(k24_5MB, ""));
}
void BM_PlanH264(benchmark::State& state) {
  run(state, source(1920, 1080, 30, 600), target(10485760, "h264"));
}

BENCHMARK(BM_Plan1080p30Short);
BENCHMARK(BM_Plan4K);
BENCHMARK(BM_Plan7200sPass3);
BENCHMARK(BM_PlanH264);

} // namespace
} // namespace brevona
