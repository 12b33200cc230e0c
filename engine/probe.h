#pragma once
// The media probe: runs the analyser once and condenses its JSON report into a MediaInfo.

#include "common/context.h"
#include "engine/types.h"

#include <string>
#include <string_view>

namespace brevona {

// A path that names a pipe, a device or a socket (links followed) is refused with the
// "e_notfile" text before the analyser starts.
[[nodiscard]] Expected<MediaInfo> Probe(const Tools& tools, const Context& ctx,
                                        const std::string& path);

// Reads the analyser's JSON report (the part of Probe after the analyser has run). `path` is only
// used to ask the file system for the size when the report has none.
[[nodiscard]] Expected<MediaInfo> parseProbeReport(std::string_view json, const std::string& path);

// The job log's line for a rate that had to be measured (RateMeasured): what it was measured
// from, or that the source is one picture, which has no rate.
[[nodiscard]] std::string measuredRateLine(const MediaInfo& info);

// "30000/1001" -> 29.97..., "25" -> 25, "0/0", "", "N/A" -> 0.
[[nodiscard]] double parseRate(std::string_view text);

} // namespace brevona
