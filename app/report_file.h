#pragma once
// The test mode's report file, made new in the output folder. Each system has its own unit
// (report_file_linux.cpp, report_file_windows.cpp).

#include "common/error.h"

#include <string>

namespace brevona {

// Makes a new, empty report in `outDir` (made when missing) and returns its descriptor, open for
// writing: an older report is removed first (its name only, so a second link to it elsewhere
// keeps its content). A link, a folder, a device or the source at the report's name is refused;
// nothing is ever opened through a link.
[[nodiscard]] Expected<int> createReport(const std::string& outDir, const std::string& source);

} // namespace brevona
