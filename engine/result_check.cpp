#include "engine/result_check.h"

#include "common/format.h"
#include "engine/packet_scan.h"
#include "engine/probe.h"
#include "engine/runner.h"
#include "i18n/catalog.h"

#include <cmath>
#include <optional>

namespace brevona {

namespace {

// How long a result may fall short of its source: the last picture's duration, rounding.
constexpr double kLengthSlack = 1.0;

// The source's length from its packets, when the header's differs from the result's `got`;
// nothing where the header's stands (it agrees, no path, the packets cannot be read or hold none).
Expected<std::optional<double>> measuredLength(const Tools& tools, const Context& ctx,
                                               const MediaInfo& source,
                                               const std::string& sourcePath, double got) {
  if (sourcePath.empty() || std::fabs(got - source.Duration) <= kLengthSlack) return std::nullopt;
  const auto scan = scanPackets(tools, ctx, sourcePath);
  if (ctx.done()) return std::unexpected(errCancelled());
  if (!scan || scan->extent() <= 0) return std::nullopt;
  return scan->extent();
}

} // namespace

Status checkResult(const Tools& tools, const Context& ctx, const MediaInfo& source,
                   const std::string& path, const std::string& sourcePath) {
  const auto got = Probe(tools, ctx, path);
  if (!got) return fail(T("e_badresult", got.error().message));
  if (source.HasAudio && !got->HasAudio) return fail(T("e_badresult", std::string("no audio")));
  if (!source.HasAudio && got->HasAudio)
    return fail(T("e_badresult", std::string("unexpected audio")));
  const auto measured = measuredLength(tools, ctx, source, sourcePath, got->Duration);
  if (!measured) return std::unexpected(measured.error());
  // Measured from the packets, the source's length is what the result must reach; stated by the
  // header, it may be off either way.
  const double plays = measured->value_or(source.Duration);
  const double off = *measured ? plays - got->Duration : std::fabs(got->Duration - source.Duration);
  if (!(off <= kLengthSlack))
    return fail(T("e_badresult", "length " + fmtFixed(got->Duration, 2) + " s, source " +
                                     fmtFixed(plays, 2) + " s"));
  return checkMediaData(tools, ctx, path);
}

Status checkMediaData(const Tools& tools, const Context& ctx, const std::string& path) {
  ProcessSpec cmd;
  cmd.program = tools.FFmpeg;
  // The video is decoded (wrapped_avframe hands the frames on without converting them); the
  // audio is read packet by packet, which tells a cut. The frame list goes nowhere: the shipped
  // engine has this muxer, not the null one.
  cmd.args = {"-nostdin", "-hide_banner", "-v",   "error", "-xerror",         "-i",
              path,       "-map",         "0:v",  "-c:v",  "wrapped_avframe", "-map",
              "0:a?",     "-c:a",         "copy", "-f",    "framecrc",        "-"};
  if (tools.Prepare) tools.Prepare(cmd);
  std::string errors;
  const auto exit = runProcess(cmd, ctx, [](std::string_view) {}, errors);
  if (!exit) return fail(T("e_badresult", exit.error().message));
  if (exit->killedByUs) return std::unexpected(errCancelled());
  // Any complaint at all: a cut packet, a zeroed stretch the decoder cannot parse.
  if (!exit->ok() || errors.find_first_not_of(" \t\r\n") != std::string::npos)
    return fail(T("e_badresult", "damaged or incomplete media data: " + lastLine(errors)));
  return {};
}

} // namespace brevona
