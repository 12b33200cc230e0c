/*
 * Runs FFprobe over a file's packets and condenses its output into one span per stream. Each
 * output line goes through the scanner as it arrives, so memory grows with the number of streams,
 * not of packets. The spans then yield a frame rate per stream and the playing time across all
 * streams.
 */
#include "engine/packet_scan.h"

#include "common/process.h"
#include "common/strconv.h"
#include "engine/runner.h"
#include "i18n/catalog.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace brevona {

std::optional<double> PacketSpan::rate() const {
  // Also rules out a zero divisor. Three packets at 0, 0.04 and 0.08 s give 2 / 0.08 = 25.
  if (count < 2 || !(last > first)) return std::nullopt;
  return static_cast<double>(count - 1) / (last - first);
}

double PacketScan::extent() const {
  // Starting from opposite infinities lets the first timed span set both ends; with no timed span,
  // end stays below start and the result is 0.
  double start = std::numeric_limits<double>::infinity();
  double end = -std::numeric_limits<double>::infinity();
  for (const auto& [index, span] : streams) {
    if (!span.timed) continue;
    start = std::min(start, span.first);
    end = std::max(end, span.end);
  }
  return end > start ? end - start : 0;
}

void PacketScanner::line(std::string_view text) {
  std::optional<std::int64_t> index;
  std::optional<double> pts, dts, duration;
  while (!text.empty()) {
    const std::size_t bar = text.find('|');
    const std::string_view field = text.substr(0, bar);
    // Without a further bar the rest becomes empty, which ends the loop after this field.
    text = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
    const std::size_t eq = field.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = field.substr(0, eq);
    const std::string_view value = field.substr(eq + 1);
    // "N/A" and anything else that is no finite number leave the value unknown.
    const auto number = [&]() -> std::optional<double> {
      const auto v = parseFloat(value);
      return v && std::isfinite(*v) ? v : std::nullopt;
    };
    if (key == "stream_index")
      index = parseInt(value);
    else if (key == "pts_time")
      pts = number();
    else if (key == "dts_time")
      dts = number();
    else if (key == "duration_time")
      duration = number();
  }
  // Without a readable stream index the packet belongs to no span, so it is not even counted.
  if (!index) return;
  PacketSpan& span = scan_.streams[*index];
  const std::optional<double> at = pts ? pts : dts;
  ++span.count;
  if (!at) return;
  // A missing, zero or negative duration makes the packet end at its own time stamp.
  const double end = *at + (duration && *duration > 0 ? *duration : 0);
  if (!span.timed) {
    span.first = span.last = *at;
    span.end = end;
    span.timed = true;
    return;
  }
  // Packets may come in decoding order, where presentation times jump back and forth, so minimum
  // and maximum are kept rather than the first and latest seen.
  span.first = std::min(span.first, *at);
  span.last = std::max(span.last, *at);
  span.end = std::max(span.end, end);
}

Expected<PacketScan> scanPackets(const Tools& tools, const Context& ctx, const std::string& path,
                                 std::optional<std::int64_t> stream) {
  ProcessSpec cmd;
  cmd.program = tools.FFprobe;
  // As the probe does: a relative path can never be read as an option or a protocol address.
  const std::string input = path.empty() || path.front() == '/' ? path : "./" + path;
  cmd.args = {"-v", "error"};
  if (stream) cmd.args.insert(cmd.args.end(), {"-select_streams", std::to_string(*stream)});
  cmd.args.insert(cmd.args.end(),
                  {"-show_entries", "packet=stream_index,pts_time,dts_time,duration_time", "-of",
                   "compact=p=0", input});
  if (tools.Prepare) tools.Prepare(cmd);

  PacketScanner scanner;
  std::string errors;
  const auto exit =
      runProcess(cmd, ctx, [&scanner](std::string_view line) { scanner.line(line); }, errors);
  if (!exit) return fail(exit.error().message);
  // Comes before the exit status, so that a run stopped by cancellation is not reported as an
  // unreadable video.
  if (ctx.done()) return std::unexpected(errCancelled());
  if (!exit->ok()) return fail(T("e_notvideo", lastLine(errors)));
  return scanner.scan();
}

} // namespace brevona
