/*
 * On Linux argv is taken as it comes and no console is attached.
 */
#include "app/program/program_start.h"

namespace brevona {

std::vector<std::string> programArguments(int argc, char** argv) {
  return {argv, argv + argc};
}

void attachParentConsole() {}

} // namespace brevona
