/*
 * Turns the words of the shrink command into settings, then shrinks the files one after another
 * and reports on each. parseShrinkArgs fills a ShrinkArgs; runShrink makes one set of options from
 * it for the whole run, checks each source, calls the given compress function and writes the
 * outcome as a text line or a JSON object. Results go to output.out and progress to output.err, so
 * standard output can be piped without progress in it. The stop token and the counters span the
 * run, while the progress view and its time estimate start anew for each file.
 */
#include "app/shrink_command.h"

#include "app/time_left.h"
#include "common/base64.h"
#include "common/format.h"
#include "common/fs.h"
#include "common/log_sink.h"
#include "common/megabytes.h"
#include "common/terminal.h"
#include "common/utf8.h"
#include "engine/save.h"
#include "i18n/catalog.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <unistd.h>

namespace brevona {
namespace {

// A write may take only part of the text, so the rest goes out in further rounds, and one
// interrupted by a signal is repeated. On another error, or when nothing was written, the rest is
// dropped without a report.
void writeFd(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = writeSome(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// `text` cut to at most `columns` - 1 characters (UTF-8 aware), so that a redrawn line never wraps.
std::string fitColumns(const std::string& text, int columns) {
  if (columns <= 1) return text;
  const auto limit = static_cast<std::size_t>(columns - 1);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) are not counted, so the cut falls between characters: with 80
    // columns, 79 characters stay and the text ends where the 80th begins.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == limit) return text.substr(0, i);
  }
  return text;
}

// The source's kind before a job is started: a job on a missing file or a folder would only fail
// later with a less clear text.
std::optional<std::string> sourceProblem(const std::string& path) {
  const auto st = statPath(path, true);
  if (!st) return errnoText(errno);
  if (st->type == FileType::Directory) return std::string("is a folder, not a video file");
  if (st->type != FileType::Regular) return std::string("is not a regular file");
  return std::nullopt;
}

// The progress of one job on standard error.
class ProgressView {
public:
  // Keeps a reference to `output`, which must outlive the view. The name is escaped once here;
  // escaping it again in report would double its backslashes a second time.
  ProgressView(const ShrinkOutput& output, std::string name)
      : output_(output), name_(terminalText(name)) {}

  void report(const std::string& message, double fraction, double step) {
    // Written as a negation so that NaN, for which >= is false, becomes 0 as well.
    if (!(fraction >= 0)) fraction = 0;
    if (fraction > 1) fraction = 1;
    if (!output_.terminal) {
      // Without a terminal nothing is redrawn: a line is written only when lines_ yields a
      // percentage for this fraction.
      if (auto pct = lines_.next(fraction))
        output_.err(name_ + ": " + std::to_string(*pct) + " % " + terminalText(message) + "\n");
      return;
    }
    const auto now = output_.now ? output_.now() : TimeLeft::Clock::now();
    estimate_.report(now, message, fraction, step);
    // The cast cuts off instead of rounding: 0.999 shows as 99 %, and 100 % appears only at 1.
    std::string line = name_ + ": " + terminalText(message) + "  " +
                       std::to_string(static_cast<int>(fraction * 100)) + " %";
    if (const auto left = estimate_.left(now); left && fraction < 1)
      line += "  about " + fmtDur(*left) + " left";
    line = fitColumns(line, output_.columns);
    // Compared after the cut to the width, so a change beyond the edge causes no redraw.
    if (line == shown_) return;
    shown_ = line;
    // "\r" returns to the start of the line and "\x1b[K" erases to its end, so a shorter line
    // leaves nothing of a longer one behind.
    output_.err("\r\x1b[K" + line);
  }

  // Clears the redrawn line before the result is written.
  void end() {
    if (output_.terminal && !shown_.empty()) output_.err("\r\x1b[K");
    shown_.clear();
  }

private:
  const ShrinkOutput& output_;
  std::string name_;
  TimeLeft estimate_;
  ProgressLines lines_;
  std::string shown_;
};

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

} // namespace

// 24.5 gives "25MB" and 9.5 gives "10MB"; 24 matches no preset and goes to SizeLabel. Comparing
// with == works because halves are exact in a double.
std::string defaultLabel(double mb) {
  // The window's size presets are 0.5 MB below the limit they are named for.
  for (int limit : {25, 20, 15, 10, 5})
    if (mb == limit - 0.5) return std::to_string(limit) + "MB";
  return SizeLabel(mb);
}

void writeStdout(std::string_view text) {
  writeFd(STDOUT_FILENO, text);
}
void writeStderr(std::string_view text) {
  writeFd(STDERR_FILENO, text);
}

// Takes digits with at most one point or comma, so "24,5" and "24.5" both give 24.5, while "1e3",
// "-5", "1.2.3", " 24" and "." are refused, and so is zero. from_chars ignores the locale, which
// is why the comma is turned into a point first.
std::optional<double> parseStrictSizeMB(std::string_view text) {
  std::string s(text);
  std::size_t digits = 0, separators = 0;
  for (char& c : s) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' || c == ',') {
      ++separators;
      c = '.';
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || separators > 1) return std::nullopt;
  double mb = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), mb, std::chars_format::fixed);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size() || !std::isfinite(mb) || mb <= 0)
    return std::nullopt;
  // The byte count must stay below 2^63 to fit a signed 64-bit integer. With 1,048,576 bytes to
  // the MB, the first whole size refused is 8796093022208 (2^43).
  if (mb * kBytesPerMB + 0.5 >= 9.2233720368547758e18) return std::nullopt;
  return mb;
}

// Reads the words from left to right; a repeated option replaces its earlier value, and the first
// wrong word ends the parse with its error text.
std::expected<ShrinkArgs, std::string> parseShrinkArgs(std::span<const std::string> words) {
  ShrinkArgs args;
  bool optionsEnd = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // An empty word and a lone "-" count as files too, and after "--" so does a word that starts
    // with a dash.
    if (optionsEnd || w.empty() || w[0] != '-' || w == "-") {
      args.files.push_back(w);
      continue;
    }
    if (w == "--") {
      optionsEnd = true;
      continue;
    }
    const auto eq = w.find('=');
    const std::string name = w.substr(0, eq);
    // For "--size=24.5" the value is what follows the first "=". Otherwise the next word is taken
    // and `i` moves past it, so the loop does not read it again: in "--out --json" the folder is
    // "--json".
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (eq != std::string::npos) return w.substr(eq + 1);
      if (i + 1 >= words.size()) return std::unexpected(name + " needs a value");
      return words[++i];
    };
    if (name == "--size") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      auto mb = parseStrictSizeMB(*v);
      if (!mb)
        return std::unexpected(
            "--size takes a size in MB greater than 0, such as 24.5 or 24,5, not \"" + *v + "\"");
      args.sizeMB = *mb;
    } else if (name == "--out") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (v->empty()) return std::unexpected(std::string("--out needs a folder"));
      args.outDir = *v;
    } else if (name == "--label") {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      args.label = *v;
    } else if (eq == std::string::npos &&
               (w == "--no-sharpen" || w == "--json" || w == "--help" || w == "-h")) {
      if (w == "--no-sharpen")
        args.sharpen = false;
      else if (w == "--json")
        args.json = true;
      else
        args.help = true;
    } else {
      return std::unexpected("unknown option " + w);
    }
  }
  // Help is asked for without files, so it returns before that check; a wrong option anywhere on
  // the line has already been reported.
  if (args.help) return args;
  if (args.files.empty()) return std::unexpected(std::string("no video files given"));
  return args;
}

std::string usageText() {
  return "Usage:\n"
         "  brevona [--] [FILE]               open the window, with FILE (a path or a file:// "
         "address)\n"
         "                                    chosen when given; \"--\" ends the options\n"
         "  brevona shrink FILE... [OPTIONS]  shrink videos in the terminal\n"
         "  brevona --test SOURCE SIZE_MB OUTDIR [LABEL]\n"
         "                                    test mode: one job without a window; its report is\n"
         "                                    OUTDIR/Brevona_test_report.txt\n"
         "  brevona --help | --version\n"
         "\n"
         "Options of shrink:\n"
         "  --size MB      size limit in MB of 1,048,576 bytes, greater than 0, \"24.5\" or "
         "\"24,5\"\n"
         "                 (default 24.5; the window takes 1 to 4000)\n"
         "  --out DIR      folder for the results (default: beside each source)\n"
         "  --label TEXT   name part of the results after \"_Brevona_\" (default: from the "
         "size, \"25MB\")\n"
         "  --no-sharpen   no sharpening after a downscale\n"
         "  --json         one JSON object per file instead of the result lines; a name that\n"
         "                 is not valid UTF-8 comes with its exact bytes in Base64 beside it\n"
         "                 (\"source_base64\", \"path_base64\")\n"
         "\n"
         "Exit status: 0 when every file was saved or was already small enough, 1 when any "
         "failed,\n"
         "2 for a wrong command line. Control characters and the backslash in names and\n"
         "messages are written escaped (\\n, \\x1B, \\\\).\n";
}

ShrinkOutput standardOutput() {
  ShrinkOutput o;
  o.out = writeStdout;
  o.err = writeStderr;
  const StderrTerminal t = stderrTerminal();
  o.terminal = t.terminal;
  // A terminal that reports no width leaves `columns` at its default.
  if (t.terminal && t.columns > 0) o.columns = t.columns;
  return o;
}

// Backslashes are doubled before the control characters are escaped. A real newline then reads \n
// and a typed backslash with n reads \\n; in the other order the escapes' own backslashes would be
// doubled and the two would look alike.
std::string terminalText(std::string_view text) {
  std::string doubled;
  doubled.reserve(text.size());
  for (const char c : text) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  return escapeControls(doubled);
}

// Size is shown in MB with two decimals: 25,690,112 bytes are 24.50 MB. Failed leaves the switch
// and is written by the last return.
std::string outcomeLine(const ShrinkOutcome& o) {
  const std::string source = terminalText(o.source);
  switch (o.kind) {
  case ShrinkOutcome::Kind::Saved: {
    const Result& r = o.result;
    return source + ": saved " + terminalText(r.Path) + " (" +
           fmtFixed(static_cast<double>(r.Size) / kBytesPerMB, 2) + " MB, " +
           std::to_string(r.Plan.OutW) + "x" + std::to_string(r.Plan.OutH) + ", " +
           plural(static_cast<std::size_t>(r.Attempts), "encode", "encodes") + ", " +
           durationText(o.seconds) + ")\n";
  }
  case ShrinkOutcome::Kind::AlreadySmall:
    return source + ": already small enough, nothing saved\n";
  case ShrinkOutcome::Kind::Cancelled:
    return source + ": cancelled\n";
  case ShrinkOutcome::Kind::Failed:
    break;
  }
  return source + ": failed: " + terminalText(o.message) + "\n";
}

// Builds one object on one line, its keys in the order they are set. Names go in without
// terminalText, since JSON has its own escaping and a reader needs the real name.
std::string outcomeJson(const ShrinkOutcome& o) {
  nlohmann::ordered_json j;
  // The JSON text itself is UTF-8: a name that is not gets its exact bytes beside it.
  const auto name = [&j](const char* key, const std::string& value) {
    j[key] = value;
    if (!validUtf8(value))
      j[std::string(key) + "_base64"] = base64Encode(
          std::span(reinterpret_cast<const unsigned char*>(value.data()), value.size()));
  };
  name("source", o.source);
  switch (o.kind) {
  case ShrinkOutcome::Kind::Saved:
    j["status"] = "saved";
    name("path", o.result.Path);
    j["bytes"] = o.result.Size;
    j["width"] = o.result.Plan.OutW;
    j["height"] = o.result.Plan.OutH;
    j["encodes"] = o.result.Attempts;
    break;
  case ShrinkOutcome::Kind::AlreadySmall:
    j["status"] = "already_small";
    break;
  case ShrinkOutcome::Kind::Cancelled:
    j["status"] = "cancelled";
    break;
  case ShrinkOutcome::Kind::Failed:
    j["status"] = "failed";
    j["error"] = o.message;
    break;
  }
  // Whole milliseconds: a time, not a measurement.
  j["seconds"] = static_cast<double>(std::llround(o.seconds * 1000)) / 1000;
  // With `replace`, bytes that are not valid UTF-8 become replacement characters; the default
  // handler would throw on such a name or message.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Works through the files in order and goes on after a failed one; only a cancellation ends the
// loop early.
int runShrink(const Tools& tools, const ShrinkArgs& args, std::stop_token stop,
              const CompressFn& compress, const ShrinkOutput& output) {
  if (!args.outDir.empty()) {
    (void)makeFolders(args.outDir); // if it fails, each save says so
  }
  Options options;
  options.TargetBytes = bytesFromMB(args.sizeMB);
  options.Sharpen = args.sharpen;
  options.OutDir = args.outDir;
  options.Label = args.label.empty() ? defaultLabel(args.sizeMB) : args.label;

  Context ctx;
  ctx.stop = stop;
  std::size_t saved = 0, small = 0, failed = 0, done = 0;
  bool cancelled = false;
  for (const std::string& file : args.files) {
    // A stop that arrives between two files is caught here, before the next one starts, and that
    // file gets no outcome line.
    if (ctx.done()) {
      cancelled = true;
      break;
    }
    ShrinkOutcome o;
    o.source = file;
    const auto start = std::chrono::steady_clock::now();
    if (auto problem = sourceProblem(file)) {
      // Only the message is set, here and for other errors below; `kind` keeps the value a new
      // ShrinkOutcome starts with, so that default decides how these files are counted.
      o.message = *problem;
    } else {
      ProgressView view(output, lastPathComponent(file));
      NullLog log;
      auto result =
          compress(tools, ctx, file, options, log,
                   [&](const std::string& m, double f, double step) { view.report(m, f, step); });
      // The redrawn line has to go before the outcome is written, or both would share one line on
      // a terminal.
      view.end();
      // A finished result counts as saved even if a stop came meanwhile. With a stop requested,
      // whatever error comes back counts as cancelled, not failed.
      if (result) {
        o.kind = ShrinkOutcome::Kind::Saved;
        o.result = std::move(*result);
      } else if (result.error().isCancelled() || ctx.done()) {
        o.kind = ShrinkOutcome::Kind::Cancelled;
      } else if (result.error().isAlreadySmall()) {
        o.kind = ShrinkOutcome::Kind::AlreadySmall;
      } else {
        o.message = result.error().message;
      }
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Counts the cancelled file too: with 5 files and a stop during the third, `done` is 3 and the
    // summary says 2 not started.
    ++done;
    switch (o.kind) {
    case ShrinkOutcome::Kind::Saved:
      ++saved;
      break;
    case ShrinkOutcome::Kind::AlreadySmall:
      ++small;
      break;
    case ShrinkOutcome::Kind::Failed:
      ++failed;
      break;
    case ShrinkOutcome::Kind::Cancelled:
      cancelled = true;
      break;
    }
    output.out(args.json ? outcomeJson(o) : outcomeLine(o));
    if (cancelled) break;
  }

  // JSON output gets no summary, so that it stays one object per file; for a single file the
  // outcome line is enough.
  if (!args.json && args.files.size() > 1) {
    std::string summary = plural(args.files.size(), "file", "files") + ": " +
                          std::to_string(saved) + " saved, " + std::to_string(small) +
                          " already small enough, " + std::to_string(failed) + " failed";
    if (cancelled)
      summary += ", cancelled, " + std::to_string(args.files.size() - done) + " not started";
    output.out(summary + "\n");
  }
  // Files that were already small enough do not affect the status; a cancelled run counts as
  // failed even when each finished file was saved.
  return failed > 0 || cancelled ? kExitFailed : kExitSaved;
}

} // namespace brevona
