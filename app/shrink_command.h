#pragma once
// The terminal command: `brevona shrink FILE… [--size MB] [--out DIR] [--label TEXT]
// [--no-sharpen] [--json]`. One job per file, one after the other, with a progress line while
// each runs and one result line (or JSON object) per file. No GUI dependency.

#include "app/test_mode.h"
#include "common/error.h"
#include "engine/types.h"

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace brevona {

inline constexpr double kDefaultShrinkMB = 24.5;

// Exit statuses of the command.
inline constexpr int kExitSaved = 0;  // every file saved or already small enough
inline constexpr int kExitFailed = 1; // at least one file failed
inline constexpr int kExitUsage = 2;  // the command line was wrong; nothing ran

struct ShrinkArgs {
  std::vector<std::string> files;
  double sizeMB = kDefaultShrinkMB;
  std::string outDir; // empty: beside each source
  std::string label;  // empty: the size's own label
  bool sharpen = true;
  bool json = false;
  bool help = false; // --help: print the usage and run nothing
};

// The words after "shrink". Options may come before, between or after the files, as "--size 20"
// or "--size=20"; "--" ends the options. The error is one line for the user.
[[nodiscard]] std::expected<ShrinkArgs, std::string>
parseShrinkArgs(std::span<const std::string> words);

// A size in MB written as digits with at most one decimal separator, "." or ",": "24.5", "24,5",
// "25", ".5". Nothing else is taken (no sign, exponent, unit, blank or thousands separator), nor
// 0, nor a size whose byte count does not fit 64 bits.
[[nodiscard]] std::optional<double> parseStrictSizeMB(std::string_view text);

// The label of the results for a size without --label, as the window names them: a size of one
// of its presets gives the preset's name (24.5 -> "25MB"), any other size its own label.
[[nodiscard]] std::string defaultLabel(double mb);

// The program's usage text, ending in a line break.
[[nodiscard]] std::string usageText();

// Where the command writes. `out` gets the result lines, `err` the progress; `terminal` says
// that `err` is a terminal, where the progress line is redrawn in place within `columns`.
struct ShrinkOutput {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  bool terminal = false;
  int columns = 0; // 0: unknown
  // The clock of the time left on a terminal; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Writes all of `text` to standard output or standard error.
void writeStdout(std::string_view text);
void writeStderr(std::string_view text);

// Standard output and standard error, with the terminal test and width of standard error.
[[nodiscard]] ShrinkOutput standardOutput();

// Runs the jobs and returns the exit status (kExitSaved or kExitFailed). A stop request cancels
// the running job; the files after it are not started.
[[nodiscard]] int runShrink(const Tools& tools, const ShrinkArgs& args, std::stop_token stop,
                            const CompressFn& compress, const ShrinkOutput& output);

// What one file came to, for its result line or JSON object.
struct ShrinkOutcome {
  enum class Kind { Saved, AlreadySmall, Failed, Cancelled } kind = Kind::Failed;
  std::string source;  // as given on the command line
  std::string message; // Failed: why
  Result result;       // Saved: the saved file
  double seconds = 0;
};

// Every name and message the command writes to a terminal goes through this: the backslash is
// doubled and every control character is written out as escapeControls does, so that a file name
// can neither start a line of its own nor send the terminal a command, and a "\n" that was in a
// name reads apart from an escaped line feed.
[[nodiscard]] std::string terminalText(std::string_view text);

// A result line; every name and message in it goes through terminalText.
[[nodiscard]] std::string outcomeLine(const ShrinkOutcome& o);
// A JSON object. A name that is not valid UTF-8 is written with U+FFFD in place of each broken
// sequence and carries its exact bytes in Base64 beside it ("source_base64", "path_base64").
[[nodiscard]] std::string outcomeJson(const ShrinkOutcome& o);

} // namespace brevona
