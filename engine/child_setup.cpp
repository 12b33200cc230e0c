/*
 * Edits the spec in place; erasing every SVT_LOG entry first leaves exactly one.
 */
#include "engine/child_setup.h"

#include <vector>

namespace brevona {

void hideChild(ProcessSpec& cmd) {
  cmd.niceness = 10;
  cmd.stdinFromDevNull = true;
  std::erase_if(cmd.env, [](const auto& kv) { return kv.first == "SVT_LOG"; });
  cmd.env.emplace_back("SVT_LOG", "1");
}

} // namespace brevona
