#pragma once
// The test mode: one job from the command line, without a window, reported into
// "Brevona_test_report.txt" in the output folder and, for every failure, on standard error. No
// GUI dependency.

#include "common/context.h"
#include "common/log_sink.h"
#include "engine/types.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace brevona {

inline constexpr std::string_view kReportName = "Brevona_test_report.txt";

// The job that the test mode runs; Compress unless a test puts in its own.
using CompressFn = std::function<Expected<Result>(
    const Tools&, const Context&, const std::string& source, Options, LogSink&, const ProgressFn&)>;

// The analysis that comes first, under the same time limit as the window's; Probe unless a test
// puts in its own.
using AnalyseFn = std::function<Status(const Tools&, const Context&, const std::string& source)>;

inline constexpr std::chrono::seconds kAnalysisLimit{60};

struct TestSteps {
  AnalyseFn analyse;
  CompressFn compress;
};

// Runs one job on `source` with the target `sizeText` (MB) into `outDir` and writes the report
// there. `label` empty: the size's own label. `tools` is the failure of start-up when it made
// none; the report then ends with it. An older report is replaced first; a link, a folder, a
// device or the source itself at the report's name is left alone and refused. Paths and texts
// in the report have their control characters escaped (escapeControls), so that each line is
// one line. Failures go to standard error too. Returns 0 once the report is written, whatever the
// job's outcome, and 1 when it could not be written (no job runs then).
[[nodiscard]] int runTest(const Expected<Tools>& tools, const std::string& source,
                          const std::string& sizeText, const std::string& outDir,
                          const std::string& label, std::stop_token stop = {});
// A stop request on `stop` cancels the analysis or the job; the report then ends with the
// cancellation.
[[nodiscard]] int runTest(const Expected<Tools>& tools, const std::string& source,
                          const std::string& sizeText, const std::string& outDir,
                          const std::string& label, const TestSteps& steps,
                          std::stop_token stop = {});

// `text` with every control character written out: line feed, carriage return and tab as \n,
// \r and \t, the others as \xHH; the UTF-8 forms of the C1 controls and of the line and
// paragraph separators as \uHHHH. Everything else, other bytes that are not UTF-8 included,
// stays as it is.
[[nodiscard]] std::string escapeControls(std::string_view text);

// The size in MB that a size text gives: every "," becomes ".", leading blanks are skipped, and
// the number at the start is read, whatever follows it ("24,5" and " 24.5MB" give 24.5). No
// number, an infinite or NaN value, and a size whose byte count does not fit 64 bits give 0.
[[nodiscard]] double parseSizeMB(std::string_view text);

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
