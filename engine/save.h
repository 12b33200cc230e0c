#pragma once
// Output naming and the save that never replaces a file.

#include "common/error.h"
#include "engine/types.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace brevona {

// A path in the folder of `source` (stem + "_Brevona" [+ "_" + label] + ".mp4", then " (2)",
// " (3)" ...) where nothing exists yet, looked up without following links. The search ends with
// an error as soon as a look-up fails for any reason other than "nothing there" (no permission, a
// name too long, a folder that is a file): no free name can be told apart then, and the save
// reports that error.
// A label holding "/" or ".." (or a NUL byte) would name a place outside the folder: OutputPath
// refuses it with the "e_badlabel" text.
[[nodiscard]] Expected<std::string> OutputPath(const std::string& source, const std::string& label);

// False for a label that OutputPath refuses.
[[nodiscard]] bool safeLabel(std::string_view label);

// The save's checks made before any encode: the label, the output name (a name too long for the
// file system fails here) and whether a new file can be made in the output folder. Fails with
// the texts saveResult would give.
[[nodiscard]] Status checkOutputPlace(const std::string& absSource, const Options& options);

// A size in MB as label text with at most one decimal (two below 1 MB): 24.5 -> "24.5MB",
// 25 -> "25MB", 10.04 -> "10MB", 0.12 -> "0.12MB". Always a decimal point.
[[nodiscard]] std::string SizeLabel(double megabytes);

// Same place after cleaning both paths lexically, compared without regard to letter case (simple
// case folding of Latin, Greek and Cyrillic letters; other characters must match exactly).
[[nodiscard]] bool samePath(const std::string& a, const std::string& b);

// Copies `from` to a new file `to` (the read and write bits of `mode`, before the umask) with an
// exclusive create that neither replaces nor follows anything already at `to`. On a failure after
// the create, the partly written `to` is removed; what was at `to` before is never touched.
[[nodiscard]] Status copyNoReplace(const std::string& from, const std::string& to,
                                   mode_t mode = 0644);

// The job's last step: reports "e_saving" at 0.99, copies `bestPath` beside `absSource` (or into
// options.OutDir) with the source's read and write bits (within the umask), checks its size
// against the target, reports "e_done" at 1 and builds the Result. The copy gets its name only
// once it is complete, on disk and of a size that fits (publishCopy): the free name at that
// moment, so a name taken while it was written gives the next one. Never writes the source.
[[nodiscard]] Expected<Result> saveResult(const std::string& absSource, const Options& options,
                                          const std::string& bestPath, const Plan& plan,
                                          int attempts, const ProgressFn& progress);

} // namespace brevona
