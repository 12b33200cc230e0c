#pragma once
// How the engine programs are started: the Prepare hook that start-up puts into the Tools, here
// in the engine so that the engine's tests and benchmarks start them the same way.

#include "common/process.h"

namespace brevona {

// The Prepare hook for every engine child: niceness +10, standard input from /dev/null, and
// SVT_LOG=1 so that the AV1 encoder's information lines stay out of the error output.
void hideChild(ProcessSpec& cmd);

} // namespace brevona
