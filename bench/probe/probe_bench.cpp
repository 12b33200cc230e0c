// Probe's cost over the bare analyser: makes a one-minute clip, then times Probe (our process
// runner, report reader and record) against the same ffprobe command line started with
// posix_spawn and read through one pipe, alternating the two in every round.
// Usage: probe_bench [rounds]   (ffmpeg and ffprobe are taken from PATH)
#include "common/process.h"
#include "engine/probe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this; the spawned ffprobe gets our environment through
// it.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The baseline: ffprobe with its output read whole, nothing else.
bool bareFfprobe(const std::string& path) {
  int p[2];
  if (::pipe(p) != 0) return false;
  // These actions run in the child in the order added: standard output first becomes a copy of the
  // pipe's write end, then both original descriptors are closed. Closing p[1] before the copy
  // would leave nothing to copy.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  posix_spawn_file_actions_addclose(&fa, p[1]);
  const char* argv[] = {"ffprobe", "-v",   "error",      "-show_streams", "-show_format",
                        "-of",     "json", path.c_str(), nullptr};
  pid_t pid = 0;
  // Searches PATH for ffprobe and returns the error number itself, so rc is 0 only when a child
  // was started. The cast is needed because the parameter's type lacks the const, though the
  // strings are not changed.
  const int rc = ::posix_spawnp(&pid, "ffprobe", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  // The pipe is emptied before waiting: a report larger than the pipe holds would block ffprobe
  // while we waited for it to exit. The loop ends at end of file, which comes only after our own
  // copy of the write end is closed too.
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  int status = 0;
  // Without a started child there is no pid to wait for, and rc alone makes the result false.
  if (rc == 0) ::waitpid(pid, &status, 0);
  return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !out.empty();
}

struct Stats {
  double median, mean, min;
};

// Takes the vector by value because sorting reorders it. It must not be empty, which main ensures
// by running at least one counted round. With an even count the median is the upper of the two
// middle values: of 30 it is v[15], the 16th smallest.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  return {v[v.size() / 2], mean, v.front()};
}

} // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which then becomes one round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string, and
  // it holds the real folder name afterwards.
  std::string dirPattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/brevona-bench-XXXXXX";
  if (!::mkdtemp(dirPattern.data())) return 1;
  const std::filesystem::path dir = dirPattern;
  const std::string clip = (dir / "minute.mp4").string();

  std::printf("making a one-minute clip...\n");
  std::string out, err;
  const auto made = brevona::runProcessCapture({"ffmpeg",
                                                {"-v",
                                                 "error",
                                                 "-y",
                                                 "-f",
                                                 "lavfi",
                                                 "-i",
                                                 "testsrc=size=640x360:rate=25:duration=60",
                                                 "-f",
                                                 "lavfi",
                                                 "-i",
                                                 "sine=d=60",
                                                 "-c:v",
                                                 "libx264",
                                                 "-preset",
                                                 "ultrafast",
                                                 "-pix_fmt",
                                                 "yuv420p",
                                                 "-c:a",
                                                 "aac",
                                                 clip},
                                                0,
                                                true,
                                                {},
                                                -1,
                                                {}},
                                               {}, out, err);
  // Either no exit status came back or ffmpeg reported failure; both end the run, as there is no
  // clip to measure.
  if (!made || !made->ok()) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", err.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }

  const brevona::Tools tools{"ffmpeg", "ffprobe", {}, ""};
  std::vector<double> ours, bare;
  for (int i = -2; i < rounds; ++i) { // two warm-up rounds, not counted
    double a = 0, b = 0;
    for (int k = 0; k < 2; ++k) {
      // Swaps the order from round to round, so that neither side always profits from what the
      // other left in the file cache. Round 0 runs Probe first, round 1 the bare ffprobe.
      // Comparing with 0 also holds for the warm-up rounds, where -1 % 2 is -1.
      const bool probeFirst = (i + k) % 2 == 0;
      // Restarted for each of the two runs, so that neither time includes the other.
      const auto t = Clock::now();
      if (probeFirst) {
        // The exit codes tell the sides apart: 2 when Probe failed, 3 when the bare run did.
        if (!brevona::Probe(tools, {}, clip)) return 2;
        a = msSince(t);
      } else {
        if (!bareFfprobe(clip)) return 3;
        b = msSince(t);
      }
    }
    if (i >= 0) {
      ours.push_back(a);
      bare.push_back(b);
    }
  }
  std::filesystem::remove_all(dir);

  const Stats s = stats(ours), f = stats(bare);
  std::printf("\n%d rounds, one-minute 640x360 clip\n", rounds);
  std::printf("%-22s %10s %10s %10s\n", "", "median ms", "mean ms", "min ms");
  std::printf("%-22s %10.2f %10.2f %10.2f\n", "Probe (our code)", s.median, s.mean, s.min);
  std::printf("%-22s %10.2f %10.2f %10.2f\n", "ffprobe alone", f.median, f.mean, f.min);
  // Each ratio divides the two summary figures, not the paired rounds: medians of 60 ms and 50 ms
  // would print 1.200, meaning that Probe takes a fifth longer.
  std::printf("%-22s %10.3f %10.3f %10.3f\n", "ratio", s.median / f.median, s.mean / f.mean,
              s.min / f.min);
  return 0;
}
