#pragma once
// The test mode: one job from the command line, without a window, reported into
// "Brevona_test_report.txt" in the output folder. No GUI dependency.

#include "common/context.h"
#include "common/log_sink.h"
#include "engine/types.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brevona {

inline constexpr std::string_view kReportName = "Brevona_test_report.txt";

// The job that the test mode runs; Compress unless a test puts in its own.
using CompressFn =
    std::function<Expected<Result>(const Tools&, const Context&, const std::string& source,
                                   Options, LogSink&, const ProgressFn&)>;

// Runs one job on `source` with the target `sizeText` (MB) into `outDir` and writes the report
// there. `label` empty: the size's own label. Returns when the job has ended; failures end up in
// the report, or, when the report cannot be created, nowhere.
void runTest(const Tools& tools, const std::string& source, const std::string& sizeText,
             const std::string& outDir, const std::string& label);
void runTest(const Tools& tools, const std::string& source, const std::string& sizeText,
             const std::string& outDir, const std::string& label, const CompressFn& compress);

// The size in MB that a size text gives: every "," becomes ".", leading blanks are skipped, and
// the number at the start is read, whatever follows it ("24,5" and " 24.5MB" give 24.5). No
// number, an infinite or NaN value, and a size whose byte count does not fit 64 bits give 0.
[[nodiscard]] double parseSizeMB(std::string_view text);

// MB × 1,048,576 + 0.5, truncated; `mb` as parseSizeMB returns it.
[[nodiscard]] std::int64_t sizeBytes(double mb);

// A duration rounded to whole seconds, halves away from zero: "0s", "45s", "1m23s", "2m0s",
// "1h0m5s".
[[nodiscard]] std::string durationText(double seconds);

// Decides which progress reports get a line: one whenever the tens digit of the whole percentage
// changes, starting from 0 % (so nothing below 10 %).
class ProgressLines {
public:
  // The percentage to write for this report, or none.
  [[nodiscard]] std::optional<int> next(double fraction);

private:
  int last_ = 0;
};

} // namespace brevona
