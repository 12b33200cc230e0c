#include "app/test_mode.h"

#include "common/format.h"
#include "common/fs.h"
#include "engine/job.h"
#include "engine/save.h"
#include "i18n/catalog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace brevona {
namespace {

constexpr double kMiB = 1048576.0;

// The report as the job log: every write goes straight to the file, so a job that is stopped
// from outside still shows how far it got. Write failures are ignored: there is nowhere else to
// report them.
class ReportFile final : public LogSink {
public:
  explicit ReportFile(int fd) : fd_(fd) {}
  ~ReportFile() override { ::close(fd_); }
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  void write(std::string_view text) override {
    while (!text.empty()) {
      ssize_t w = ::write(fd_, text.data(), text.size());
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(w));
    }
  }

private:
  int fd_;
};

} // namespace

double parseSizeMB(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), ',', '.');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p != end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (p != end && *p == '+') ++p; // from_chars takes a '-' but not a '+'
  double mb = 0;
  auto r = std::from_chars(p, end, mb, std::chars_format::general);
  if (r.ec != std::errc{} || !std::isfinite(mb)) return 0;
  // The byte count must fit a 64-bit integer before it is made one.
  if (std::fabs(mb * kMiB + 0.5) >= 9.2233720368547758e18) return 0;
  return mb;
}

std::int64_t sizeBytes(double mb) { return static_cast<std::int64_t>(mb * kMiB + 0.5); }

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

void runTest(const Tools& tools, const std::string& source, const std::string& sizeText,
             const std::string& outDir, const std::string& label) {
  runTest(tools, source, sizeText, outDir, label, Compress);
}

void runTest(const Tools& tools, const std::string& source, const std::string& sizeText,
             const std::string& outDir, const std::string& label, const CompressFn& compress) {
  const double mb = parseSizeMB(sizeText);

  std::error_code ec;
  std::filesystem::create_directories(outDir, ec); // if it fails, creating the report says so

  int fd = ::open(joinPath(outDir, kReportName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                  0644);
  if (fd < 0) return;
  ReportFile report(fd);

  report.write("\xEF\xBB\xBF");
  report.write(std::string(appName) + " " + std::string(appVersion) + " test\n");
  report.write("source: " + source + "\n");
  report.write("target MB: " + fmtFixed(mb, 2) + "\n");
  const auto start = std::chrono::steady_clock::now();

  Options options;
  options.TargetBytes = sizeBytes(mb);
  options.Sharpen = true;
  options.NoHEVC = false;
  options.OutDir = outDir;
  options.Label = label.empty() ? SizeLabel(mb) : label;

  ProgressLines lines;
  ProgressFn progress = [&](const std::string& message, double fraction) {
    if (auto pct = lines.next(fraction))
      report.write("progress " + std::to_string(*pct) + " % " + message + "\n");
  };

  auto result = compress(tools, Context{}, source, options, report, progress);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (!result) {
    report.write("RESULT: ERROR " + result.error().message + "\n");
    return;
  }
  const Result& r = *result;
  report.write("RESULT: OK " + r.Path + " size=" + std::to_string(r.Size) + " bytes (" +
               fmtFixed(static_cast<double>(r.Size) / kMiB, 3) + " MB) " +
               std::to_string(r.Plan.OutW) + "x" + std::to_string(r.Plan.OutH) +
               " attempts=" + std::to_string(r.Attempts) + " time=" + durationText(elapsed) +
               "\n");
}

} // namespace brevona
