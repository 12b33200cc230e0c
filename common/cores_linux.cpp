/*
 * Reads the core count from the scheduler's affinity mask and the free memory from the kernel's
 * own estimate in /proc/meminfo.
 */
#include "common/cores.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sched.h>
#include <string>
#include <thread>

namespace brevona {

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  // Reached when the mask cannot be read; hardware_concurrency may return 0 for unknown, hence the
  // minimum of 1.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::int64_t availableMemoryBytes() {
  std::ifstream in("/proc/meminfo");
  for (std::string line; std::getline(in, line);) {
    long long kb = 0;
    if (std::sscanf(line.c_str(), "MemAvailable: %lld kB", &kb) == 1 && kb > 0)
      return static_cast<std::int64_t>(kb) * 1024;
  }
  return 0;
}

} // namespace brevona
