/*
 * Times App::describe for several sizes, source lengths and languages. Each benchmark builds its
 * App before the timed loop, with the analysis result filled in by hand, so that only describe
 * itself is measured.
 */
#include "app/controller.h"
#include "i18n/catalog.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace brevona;

std::shared_ptr<App> analysedApp(double seconds, bool hdr) {
  auto app = std::make_shared<App>(Tools{}, "/nonexistent", Desktop{});
  MediaInfo m;
  m.Duration = seconds;
  m.Size = 1284LL * 1048576;
  m.Width = 1920;
  m.Height = 1080;
  m.FPS = 30000.0 / 1001;
  m.PixFmt = "yuv420p";
  m.HasAudio = true;
  m.AudioChans = 2;
  m.VideoIndex = 0;
  m.AudioIndex = 1;
  m.HDR = hdr;
  // Set directly in place of choosing and analysing a file; describe is called on this state.
  app->src = "/videos/clip.mp4";
  app->info = std::make_shared<const MediaInfo>(m);
  return app;
}

void BM_DescribePlan(benchmark::State& state) {
  auto app = analysedApp(161.4, false);
  double mb = 24.5;
  for (auto _ : state) {
    auto d = app->describe(mb, true);
    benchmark::DoNotOptimize(d);
    // Changes the size on every pass, climbing from 24.5 to about 30 and then again from 5, so
    // that no two successive calls get the same value.
    mb = mb < 30 ? mb + 0.1 : 5; // a user typing into the size field
  }
}
BENCHMARK(BM_DescribePlan);

void BM_DescribeLongHdrGerman(benchmark::State& state) {
  SetLang("de");
  auto app = analysedApp(3 * 3600, true);
  for (auto _ : state) {
    auto d = app->describe(10, false);
    benchmark::DoNotOptimize(d);
  }
  // The language set above outlives this function, so it is put back for benchmarks that run
  // later.
  SetLang("en");
}
BENCHMARK(BM_DescribeLongHdrGerman);

void BM_DescribeBadSize(benchmark::State& state) {
  auto app = analysedApp(161.4, false);
  for (auto _ : state) {
    auto d = app->describe(0.5, false);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DescribeBadSize);

} // namespace

BENCHMARK_MAIN();
