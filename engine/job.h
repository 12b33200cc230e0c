#pragma once
// The size-targeting job: analyse, plan, choose the method (segments, or one whole encode for a
// source too short to cut, or what options.Method forces), search for the size (see
// engine/size_search.h), plan one step down the ladder when even the lowest rate is over, save.

#include "common/context.h"
#include "common/log_sink.h"
#include "engine/types.h"

#include <string>

namespace brevona {

// Runs one job on the calling task and blocks until it is finished. `options` is the job's own
// copy. Returns the Result of the save step, or one error: the cancellation error whenever the
// context has ended (whichever step notices it first, a runner that could not start because of
// it included), errAlreadySmall when the source already fits, else a user-facing text.
// `progress` is called on the calling task only, with the fraction of the whole job (the
// corrections the search still expects included) and, while an encode runs, that encode's own
// fraction. An unusable size, label or output place fails before any encode; an encoded file
// that does not read back (see checkResult) is never kept or saved. The job folder
// ("Brevona-job-<n>" in the temporary folder) and the H.265 trial file are removed on every way
// out; the source is only read.
[[nodiscard]] Expected<Result> Compress(const Tools& tools, const Context& ctx,
                                        const std::string& sourcePath, Options options,
                                        LogSink& log, const ProgressFn& progress);

} // namespace brevona
