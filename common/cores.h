#pragma once
// What the machine gives this process to run encodes on: cores and memory.

#include <cstdint>

namespace brevona {

// How many cores this process may run on (its affinity), not how many the machine has; at least 1.
[[nodiscard]] int availableCores();

// The memory the system could give without swapping, in bytes; 0 when it does not say.
[[nodiscard]] std::int64_t availableMemoryBytes();

} // namespace brevona
