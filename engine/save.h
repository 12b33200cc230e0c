#pragma once
// Output naming and the save that never replaces a file.

#include "common/error.h"
#include "engine/types.h"

#include <string>

namespace brevona {

// A path beside `source` (stem + "_Brevona" [+ "_" + label] + ".mp4", then " (2)", " (3)" ...)
// where nothing exists yet.
[[nodiscard]] std::string OutputPath(const std::string& source, const std::string& label);

// 24.5 -> "24.5MB", 25 -> "25MB", 10.04 -> "10MB".
[[nodiscard]] std::string SizeLabel(double megabytes);

// Same place after cleaning, compared without regard to letter case.
[[nodiscard]] bool samePath(const std::string& a, const std::string& b);

// Copies with an exclusive create; a partly written destination is removed.
[[nodiscard]] Status copyNoReplace(const std::string& from, const std::string& to);

// The job's last step: puts `bestPath` beside the source (or into options.OutDir) under a free
// name, checks its size against the target and builds the Result.
[[nodiscard]] Expected<Result> saveResult(const std::string& absSource, const Options& options,
                                          const std::string& bestPath, const Plan& plan,
                                          int attempts, const ProgressFn& progress);

} // namespace brevona
