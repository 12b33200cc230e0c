// Timings of the size-targeting job with the real engine (ffmpeg and ffprobe on PATH):
//   1. cancel latency: from ending the context while ffmpeg encodes to Compress's return;
//   2. a one-minute clip: the whole job against one plain ffmpeg run of the job's final command
//      line (its last "run: ffmpeg" line), side by side with their ratio.
// Usage: bench_job_engine [WIDTHxHEIGHT [FPS]]   (default 160x120 at 10 fps, to stay quick)

#include "common/format.h"
#include "common/fs.h"
#include "common/process.h"
#include "engine/job.h"
#include "tests/job/real_tools.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

using namespace brevona;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

Tools realTools() {
  return testing::realTools("ffmpeg", "ffprobe");
}

// Started as the job starts its encodes, so that the two are timed alike.
bool runFFmpeg(const std::vector<std::string>& args) {
  ProcessSpec cmd;
  cmd.program = "ffmpeg";
  cmd.args = args;
  hideChild(cmd);
  std::string out, err;
  const auto exit = runProcessCapture(cmd, Context{}, out, err);
  if (!exit || !exit->ok()) std::fprintf(stderr, "ffmpeg failed: %s\n", err.c_str());
  return exit && exit->ok();
}

bool makeClip(const std::string& path, int seconds, const std::string& size,
              const std::string& fps) {
  return runFFmpeg({"-hide_banner",
                    "-loglevel",
                    "error",
                    "-y",
                    "-f",
                    "lavfi",
                    "-i",
                    "testsrc2=size=" + size + ":rate=" + fps + ",noise=alls=12:allf=t",
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=frequency=440:sample_rate=48000",
                    "-t",
                    std::to_string(seconds),
                    "-c:v",
                    "mpeg4",
                    "-q:v",
                    "3",
                    "-c:a",
                    "pcm_s16le",
                    path});
}

// Seconds from request_stop() to Compress's return, cancelling once ffmpeg reports progress.
double cancelLatency(const std::string& clip, const std::string& outDir) {
  Options o;
  o.TargetBytes = 1 << 20;
  o.OutDir = outDir;
  std::stop_source stop;
  std::atomic<bool> encoding = false;
  Clock::time_point stoppedAt{};
  NullLog log;
  std::jthread job([&] {
    (void)Compress(realTools(), Context{stop.get_token(), {}}, clip, o, log,
                   [&](const std::string&, double f) {
                     if (f > 0.07 && f < 0.85) encoding = true;
                   });
  });
  while (!encoding)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stoppedAt = Clock::now();
  stop.request_stop();
  job.join();
  return secondsSince(stoppedAt);
}

std::vector<std::string> lastRunLine(const std::string& log) {
  std::istringstream in(log);
  std::string last;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("run: ffmpeg ", 0) == 0) last = line.substr(12);
  std::vector<std::string> args;
  std::istringstream words(last);
  for (std::string w; words >> w;)
    args.push_back(w); // the bench's paths hold no blanks
  return args;
}

} // namespace

int main(int argc, char** argv) {
  const std::string size = argc > 1 ? argv[1] : "160x120";
  const std::string fps = argc > 2 ? argv[2] : "10";
  auto dir = makeUniqueDir(tempDir(), "brevona-bench-job-");
  if (!dir) return 1;
  const std::string shortClip = joinPath(*dir, "short.mkv");
  const std::string minuteClip = joinPath(*dir, "minute.mkv");
  if (!makeClip(shortClip, 20, "320x240", "25") || !makeClip(minuteClip, 60, size, fps)) return 1;

  std::vector<double> latencies;
  for (int i = 0; i < 5; ++i)
    latencies.push_back(cancelLatency(shortClip, *dir));
  std::sort(latencies.begin(), latencies.end());

  Options o;
  o.TargetBytes = 1 << 20; // 1 MB for a minute
  o.OutDir = *dir;
  o.Label = "bench";
  StringLog log;
  const auto jobStart = Clock::now();
  const auto result =
      Compress(realTools(), Context{}, minuteClip, o, log, [](const std::string&, double) {});
  const double jobSeconds = secondsSince(jobStart);
  if (!result) {
    std::fprintf(stderr, "job failed: %s\n", result.error().message.c_str());
    (void)removeAll(*dir);
    return 1;
  }
  auto args = lastRunLine(log.text());
  args.back() = joinPath(*dir, "plain.mp4"); // the job's result file is gone with its folder
  const auto plainStart = Clock::now();
  const bool plainOk = runFFmpeg(args);
  const double plainSeconds = secondsSince(plainStart);
  (void)removeAll(*dir);
  if (!plainOk) return 1;

  std::printf("%-46s %12s\n", "measurement", "value");
  std::printf("%-46s %12s\n", "cancel -> Compress returns, min (ms)",
              fmtFixed(latencies.front() * 1000, 1).c_str());
  std::printf("%-46s %12s\n", "cancel -> Compress returns, median (ms)",
              fmtFixed(latencies[latencies.size() / 2] * 1000, 1).c_str());
  std::printf("%-46s %12s\n", "cancel -> Compress returns, max (ms)",
              fmtFixed(latencies.back() * 1000, 1).c_str());
  std::printf("%-46s %12s\n", ("60 s clip " + size + "@" + fps + ": job (s)").c_str(),
              fmtFixed(jobSeconds, 2).c_str());
  std::printf("%-46s %12d\n", "  attempts", result->Attempts);
  std::printf("%-46s %12s\n", "  one plain encode, final command line (s)",
              fmtFixed(plainSeconds, 2).c_str());
  std::printf("%-46s %12s\n", "  ratio job / plain encode",
              fmtFixed(jobSeconds / plainSeconds, 2).c_str());
  return 0;
}
