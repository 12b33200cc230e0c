#pragma once
// The engine runner: one encoder run with live progress, its command line and error output in the
// job log, and a failure text fit for the user.

#include "common/context.h"
#include "common/log_sink.h"
#include "engine/types.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brevona {

// Runs tools.FFmpeg with `args`. `expectedSeconds` is the denominator of the progress fraction.
// `progress` is called on the calling thread during the run and once with exactly 1 on success.
// Returns the cancellation error whenever the context has ended by the time the child exits.
// A run whose error output reports a failed write of the output fails even when the encoder
// exits with 0; one whose decoder gave up on the source gets the "e_undecodable" text.
[[nodiscard]] Status run(const Tools& tools, const Context& ctx, double expectedSeconds,
                         const std::vector<std::string>& args, LogSink& log,
                         const std::function<void(double)>& progress);

// The longest error line a failure text quotes; the rest is in the job log.
inline constexpr std::size_t kMaxErrorLineBytes = 300;

// The trimmed last line of an error output without the engine's "[name @ 0x…]" context, at most
// its last kMaxErrorLineBytes, or T("e_unknown").
[[nodiscard]] std::string lastLine(std::string_view text);

// `line` without its leading "[name @ 0x…] " groups: a memory address means nothing to a user.
[[nodiscard]] std::string_view withoutEngineContext(std::string_view line);

} // namespace brevona
