#pragma once
// How many cores this process may run on (its affinity), not how many the machine has; at least 1.

namespace brevona {

[[nodiscard]] int availableCores();

} // namespace brevona
