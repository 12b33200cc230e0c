#include "engine/runner.h"

#include "common/process.h"
#include "common/strconv.h"
#include "common/utf8.h"
#include "i18n/catalog.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace brevona {
namespace {

// Unicode's White_Space characters.
bool isSpace(char32_t c) {
  switch (c) {
  case U'\t':
  case U'\n':
  case U'\v':
  case U'\f':
  case U'\r':
  case U' ':
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return c >= 0x2000 && c <= 0x200A;
  }
}

// A byte that is not valid UTF-8 counts as no space.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    const Utf8Char c = decodeUtf8(s, 0);
    if (c.length == 0 || !isSpace(c.value)) break;
    s.remove_prefix(c.length);
  }
  while (!s.empty()) {
    // The last code point starts at most three continuation bytes before the end.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    const Utf8Char c = decodeUtf8(s, start);
    if (c.length == 0 || start + c.length != s.size() || !isSpace(c.value)) break;
    s.remove_suffix(c.length);
  }
  return s;
}

// A progress line's fraction, or nothing when the line gives no call.
std::optional<double> progressFraction(std::string_view line, double expectedSeconds) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view key = line.substr(0, eq);
  if (key != "out_time_us" && key != "out_time_ms") return std::nullopt;
  const double micros = parseFloat(line.substr(eq + 1)).value_or(0);
  const double fraction = micros / 1e6 / expectedSeconds;
  if (!(fraction >= 0)) return std::nullopt; // negative, or not a number
  return std::min(1.0, fraction);
}

std::string joinArgs(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out;
}

// The first line of the error output that holds one of `markers`, trimmed, at most
// kMaxErrorLineBytes.
std::optional<std::string> lineWith(std::string_view text,
                                    std::initializer_list<std::string_view> markers) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    for (std::string_view m : markers)
      if (line.find(m) != std::string_view::npos) {
        std::string_view t = withoutEngineContext(trimSpace(line));
        if (t.size() > kMaxErrorLineBytes) t = t.substr(0, kMaxErrorLineBytes);
        return std::string(t);
      }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

// The encoder reports a failed write of its output (a full disk while it writes the trailer,
// say) and still exits with 0; the file it leaves is broken.
std::optional<std::string> writeFailure(std::string_view errors) {
  return lineWith(errors, {"Error writing trailer", "Error closing file", "Error muxing a packet",
                           "av_interleaved_write_frame()", "No space left on device",
                           "Disk quota exceeded", "File too large"});
}

// The engine's decoders, in either engine's wording, when they gave up on packets of the source.
bool decoderGaveUp(std::string_view errors) {
  for (std::string_view m :
       {"Error while decoding stream", "Decoding error:", "Error submitting packet to decoder",
        "Decode error rate", "Error marking filters as finished"})
    if (errors.find(m) != std::string_view::npos) return true;
  return false;
}

} // namespace

std::string_view withoutEngineContext(std::string_view line) {
  // "[name @ 0x55d0c2a0] text", possibly several such groups: the part a user can read is the text.
  while (line.starts_with('[')) {
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos) break;
    const std::string_view group = line.substr(1, close - 1);
    const std::size_t at = group.rfind(" @ 0x");
    if (at == std::string_view::npos || at + 5 == group.size() ||
        group.find_first_not_of("0123456789abcdefABCDEF", at + 5) != std::string_view::npos)
      break;
    line.remove_prefix(close + 1);
    while (line.starts_with(' '))
      line.remove_prefix(1);
  }
  return line;
}

std::string lastLine(std::string_view text) {
  std::string_view s = trimSpace(text);
  if (const std::size_t nl = s.rfind('\n'); nl != std::string_view::npos) s.remove_prefix(nl + 1);
  s = withoutEngineContext(s);
  if (s.size() > kMaxErrorLineBytes) s.remove_prefix(s.size() - kMaxErrorLineBytes);
  if (s.empty()) return T("e_unknown");
  return std::string(s);
}

Status run(const Tools& tools, const Context& ctx, double expectedSeconds,
           const std::vector<std::string>& args, LogSink& log,
           const std::function<void(double)>& progress) {
  ProcessSpec cmd;
  cmd.program = tools.FFmpeg;
  cmd.args = args;
  if (tools.Prepare) tools.Prepare(cmd);

  log.write("run: ffmpeg " + joinArgs(args) + "\n");

  std::string errors;
  // ffmpeg 7 reports out_time_us=N/A now and then in the middle of an encode (read as 0); the
  // encode itself never goes back, so neither does its fraction.
  double reached = 0;
  const auto onLine = [&](std::string_view line) {
    if (const auto f = progressFraction(line, expectedSeconds); f && progress) {
      reached = std::max(reached, *f);
      progress(reached);
    }
  };
  const auto exit = runProcess(cmd, ctx, onLine, errors);
  if (!exit) {
    if (exit.error().what == ProcessFailure::What::Pipe) return fail(exit.error().message);
    return fail(T("e_nostart", makeError(exit.error().message)));
  }

  log.write(errors);
  if (ctx.done()) return std::unexpected(errCancelled());
  if (const auto broken = writeFailure(errors)) return fail(T("e_encfail", *broken));
  if (exit->ok()) {
    if (progress) progress(1);
    return {};
  }
  // Ended by a signal that was not ours: the out-of-memory killer (SIGKILL), a crash or someone
  // else's kill; its last error line is only what it was saying at the moment.
  if (exit->signaled)
    return fail(
        T("e_encfail", T(exit->code == kKillSignal ? "e_sigkill" : "e_signal", exit->code)));
  // The decoder gave up on the source; whatever the engine says last is only an echo of that
  // (an encoder that got no picture, an empty output), so the user learns the cause instead.
  if (decoderGaveUp(errors)) return fail(T("e_undecodable"));
  return fail(T("e_encfail", lastLine(errors)));
}

} // namespace brevona
