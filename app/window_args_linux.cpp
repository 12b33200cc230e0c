/*
 * Asks the system for the name; the zeroed array's spare last byte keeps it terminated.
 */
#include "app/window_args.h"

#include <array>
#include <climits>
#include <unistd.h>

namespace brevona {

std::string localHostName() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return std::string(name.data());
}

} // namespace brevona
