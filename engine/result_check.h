#pragma once
// The check an encoded file passes before the job may keep it: the encoder can exit with 0 and
// still leave a file that no player opens (a disk that filled while it wrote the trailer).

#include "common/context.h"
#include "engine/types.h"

#include <string>

namespace brevona {

// Reads `path` back with the analyser: it must open, hold a video stream, hold an audio stream
// exactly when the source has one (the plan keeps the audio whenever there is some), and last as
// long as the source within one second. A header may misstate the source's length: when the
// result differs from it and `sourcePath` is given, the source's packets tell how long it really
// plays, and only a result shorter than that (by more than a second) fails. Fails with the
// "e_badresult" text, which names what was wrong.
[[nodiscard]] Status checkResult(const Tools& tools, const Context& ctx, const MediaInfo& source,
                                 const std::string& path, const std::string& sourcePath = {});

} // namespace brevona
