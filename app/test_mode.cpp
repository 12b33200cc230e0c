#include "app/test_mode.h"

#include "app/report_file.h"
#include "common/file_log.h"
#include "common/format.h"
#include "common/fs.h"
#include "common/megabytes.h"
#include "engine/job.h"
#include "engine/probe.h"
#include "engine/save.h"
#include "i18n/catalog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace brevona {
namespace {

// The report as the job log, written straight to the file. Line feeds end lines; every other
// control character is escaped, and so are the source's own paths wherever the job's lines repeat
// them, so that a file name can never start a line of its own. After a failed write nothing more
// is written; the failure is kept for the end.
class ReportFile final : public LogSink {
public:
  ReportFile(int fd, std::vector<std::string> rawForms)
      : file_(fd, FileLog::AfterFailure::Stop), rawForms_(std::move(rawForms)) {}

  void write(std::string_view text) override {
    std::string out(text);
    for (const auto& raw : rawForms_) {
      const std::string escaped = escapeControls(raw);
      for (std::size_t at = out.find(raw); at != std::string::npos;
           at = out.find(raw, at + escaped.size()))
        out.replace(at, raw.size(), escaped);
    }
    std::string clean;
    std::size_t from = 0;
    for (std::size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', from)) {
      clean += escapeControls(std::string_view(out).substr(from, nl - from));
      clean += '\n';
      from = nl + 1;
    }
    clean += escapeControls(std::string_view(out).substr(from));
    file_.write(clean);
  }

  // Closes the file; the first failure of a write or of the close, or none.
  [[nodiscard]] std::optional<int> close() { return file_.close(); }

private:
  FileLog file_;
  std::vector<std::string> rawForms_; // paths with control characters, as the job may write them
};

void printFailure(std::string_view text) {
  std::fprintf(stderr, "%s test: %s\n", std::string(appName).c_str(), escapeControls(text).c_str());
}

// The forms in which the job may write the source's path into its lines.
std::vector<std::string> sourceForms(const std::string& source) {
  std::vector<std::string> forms;
  const auto add = [&](const std::string& p) {
    if (escapeControls(p) != p && std::find(forms.begin(), forms.end(), p) == forms.end())
      forms.push_back(p);
  };
  add(source);
  if (const auto abs = absolutePath(source)) add(*abs);
  // Longer first, so that a form inside another is not replaced half-way.
  std::sort(forms.begin(), forms.end(),
            [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return forms;
}

Status probeOnly(const Tools& tools, const Context& ctx, const std::string& source) {
  const auto info = Probe(tools, ctx, source);
  if (!info) return std::unexpected(info.error());
  return {};
}

} // namespace

std::string escapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = [&](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c == 0x7F)
      out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    else if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) { // U+0080 to U+009F
      out += std::string("\\u00") + kHex[next(1) >> 4] + kHex[next(1) & 15];
      ++i;
    } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      out += next(2) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

double parseSizeMB(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), ',', '.');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p != end && std::isspace(static_cast<unsigned char>(*p)))
    ++p;
  if (p != end && *p == '+') ++p; // from_chars takes a '-' but not a '+'
  double mb = 0;
  auto r = std::from_chars(p, end, mb, std::chars_format::general);
  if (r.ec != std::errc{} || !std::isfinite(mb)) return 0;
  // The byte count must fit a 64-bit integer before it is made one.
  if (std::fabs(mb * kBytesPerMB + 0.5) >= 9.2233720368547758e18) return 0;
  return mb;
}

std::string durationText(double seconds) {
  std::int64_t total = roundHalfAway(seconds);
  if (total <= 0) return "0s";
  std::int64_t h = total / 3600, m = total % 3600 / 60, s = total % 60;
  std::string out;
  if (h > 0) out += std::to_string(h) + "h";
  if (total >= 60) out += std::to_string(m) + "m";
  out += std::to_string(s) + "s";
  return out;
}

std::optional<int> ProgressLines::next(double fraction) {
  // The job reports 0 to 1; anything else is held to that range before it becomes an integer.
  if (!(fraction >= 0)) fraction = 0;
  if (fraction > 1) fraction = 1;
  int pct = static_cast<int>(fraction * 100);
  if (pct / 10 == last_ / 10) return std::nullopt;
  last_ = pct;
  return pct;
}

int runTest(const Expected<Tools>& tools, const std::string& source, const std::string& sizeText,
            const std::string& outDir, const std::string& label, std::stop_token stop) {
  return runTest(tools, source, sizeText, outDir, label, TestSteps{probeOnly, Compress},
                 std::move(stop));
}

int runTest(const Expected<Tools>& tools, const std::string& source, const std::string& sizeText,
            const std::string& outDir, const std::string& label, const TestSteps& steps,
            std::stop_token stop) {
  const double mb = parseSizeMB(sizeText);

  const auto fd = createReport(outDir, source);
  if (!fd) {
    if (!tools) printFailure(tools.error().message);
    printFailure("cannot write the report: " + fd.error().message);
    return 1;
  }
  ReportFile report(*fd, sourceForms(source));

  report.write("\xEF\xBB\xBF");
  report.write(std::string(appName) + " " + std::string(appVersion) + " test\n");
  report.write("source: " + escapeControls(source) + "\n");
  report.write("target MB: " + fmtFixed(mb, 2) + "\n");
  const auto start = std::chrono::steady_clock::now();

  const auto outcome = [&]() -> Expected<Result> {
    if (!tools) return std::unexpected(tools.error());
    // As in the window: an analysis that does not end within the limit ends the run.
    Context ctx;
    ctx.stop = stop;
    const Context limited = ctx.withTimeout(kAnalysisLimit);
    if (auto analysed = steps.analyse(*tools, limited, source); !analysed) {
      if (ctx.done()) return std::unexpected(errCancelled());
      if (limited.done())
        return fail("the analysis did not finish within " + std::to_string(kAnalysisLimit.count()) +
                    " seconds");
      return std::unexpected(analysed.error());
    }

    Options options;
    options.TargetBytes = bytesFromMB(mb);
    options.Sharpen = true;
    options.NoHEVC = false;
    options.OutDir = outDir;
    options.Label = label.empty() ? SizeLabel(mb) : label;
    // The bench compares the two ways of reaching the size on the same program.
    if (const char* method = std::getenv("BREVONA_JOB_METHOD"))
      options.Method =
          std::string_view(method) == "segmented" ? JobMethod::Segmented : JobMethod::WholeFile;

    ProgressLines lines;
    ProgressFn progress = [&](const std::string& message, double fraction) {
      if (auto pct = lines.next(fraction))
        report.write("progress " + std::to_string(*pct) + " % " + escapeControls(message) + "\n");
    };
    return steps.compress(*tools, ctx, source, options, report, progress);
  }();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!outcome) {
    report.write("RESULT: ERROR " + escapeControls(outcome.error().message) + "\n");
    printFailure(outcome.error().message);
  } else {
    const Result& r = *outcome;
    if (r.HeldAtMaxRate)
      report.write("note: smaller than the target: the video rate is at the encoder's maximum\n");
    report.write("RESULT: OK " + escapeControls(r.Path) + " size=" + std::to_string(r.Size) +
                 " bytes (" + fmtFixed(static_cast<double>(r.Size) / kBytesPerMB, 3) + " MB) " +
                 std::to_string(r.Plan.OutW) + "x" + std::to_string(r.Plan.OutH) + " attempts=" +
                 std::to_string(r.Attempts) + " time=" + durationText(elapsed) + "\n");
  }
  if (const auto err = report.close()) {
    printFailure("cannot write the report " + joinPath(outDir, kReportName) + ": " +
                 errnoText(*err));
    return 1;
  }
  return 0;
}

} // namespace brevona
