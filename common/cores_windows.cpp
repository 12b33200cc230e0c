/*
 * Gets the core count from the process's affinity mask and the free memory from the system's
 * memory status.
 */
#include "common/cores.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

namespace brevona {

int availableCores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  // One bit stands for one core: a mask of binary 1011 gives 3.
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
    return std::max(1, std::popcount(static_cast<unsigned long long>(process)));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::int64_t availableMemoryBytes() {
  MEMORYSTATUSEX status{};
  // The call fails unless the structure's size is filled in first.
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<std::int64_t>(status.ullAvailPhys);
}

} // namespace brevona
