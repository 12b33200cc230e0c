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
// "e_badresult" text, which names what was wrong. Then checkMediaData.
[[nodiscard]] Status checkResult(const Tools& tools, const Context& ctx, const MediaInfo& source,
                                 const std::string& path, const std::string& sourcePath = {});

// The header alone does not tell that the media data is all there (a file cut short still has
// a complete header when it comes first): the encoder program decodes the video of `path` to its
// end and reads every audio packet, and any error it reports fails with the "e_badresult" text.
// This costs a small share of the encode that made the file. The cancellation error once the
// context ends.
[[nodiscard]] Status checkMediaData(const Tools& tools, const Context& ctx,
                                    const std::string& path);

} // namespace brevona
