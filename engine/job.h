#pragma once
// The size-targeting job: analyse, plan, calibrate, encode up to eight times, save.

#include "common/context.h"
#include "common/log_sink.h"
#include "engine/types.h"

#include <string>

namespace brevona {

// Returns the Result of the save step, or one error: the cancellation error whenever the context
// has ended, errAlreadySmall when the source already fits, else a user-facing text.
[[nodiscard]] Expected<Result> Compress(const Tools& tools, const Context& ctx,
                                        const std::string& sourcePath, Options options,
                                        LogSink& log, const ProgressFn& progress);

} // namespace brevona
