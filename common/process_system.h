#pragma once
// The system's half of the child-process runner (common/process.h): starting one child and
// watching it to its end. Each system has its own unit (process_linux.cpp), chosen by the build;
// common/process.cpp holds what is the same everywhere. Not for use outside the runner.

#include "common/context.h"
#include "common/process.h"

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevona::process_detail {

// Takes a piece of a child's output as it arrives; pieces split lines anywhere.
using Chunk = std::function<void(std::string_view)>;

// Starts `cmd` and runs it to its end, with the contract of runProcess: the output goes to
// `toOut` and `toErr` on the calling thread; when `ctx` ends, the child is killed, reaped and
// what it had written is still read. Expects a context that had not ended at the call. A callback
// that throws leaves no child behind.
[[nodiscard]] std::expected<ProcessExit, ProcessFailure>
runChild(const ProcessSpec& cmd, const Context& ctx, const Chunk& toOut, const Chunk& toErr);

// The child's environment: the "NAME=value" entries of `parent` (null-terminated; may be null)
// that `extra` does not name, then `extra`, where a later entry for a name wins over an earlier.
[[nodiscard]] std::vector<std::string>
childEnvironment(const char* const* parent,
                 const std::vector<std::pair<std::string, std::string>>& extra);

// How long a wait may last before the context's deadline, in milliseconds rounded up: -1 without
// a deadline, 0 once it has passed, at most INT_MAX.
[[nodiscard]] int pollTimeoutMs(const Context& ctx);

} // namespace brevona::process_detail
