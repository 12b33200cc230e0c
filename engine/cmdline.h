#pragma once
// The encoder's argument lists, element by element. Pure code.

#include "engine/types.h"

#include <string>
#include <vector>

namespace brevona {

using Args = std::vector<std::string>;

// Key-frame interval ("-g") for the plan's codec.
[[nodiscard]] std::int64_t keyframeInterval(const MediaInfo& info, const Plan& plan);

// One-second trial of the H.265 encoder; `hw` is "0" or "1".
[[nodiscard]] Args hevcTestArgs(const MediaInfo& info, const Plan& plan, const std::string& source,
                                const std::string& hw, const std::string& outPath);

[[nodiscard]] Args commonPrefix(const MediaInfo& info, const Plan& plan,
                                const std::string& source);

[[nodiscard]] Args sampleArgs(const Args& prefix, double start, double length,
                              std::int64_t videoBitrate, const std::string& samplePath);

[[nodiscard]] Args attemptArgs(const Args& prefix, const MediaInfo& info, const Plan& plan,
                               std::int64_t videoBitrate, const std::string& resultPath);

} // namespace brevona
