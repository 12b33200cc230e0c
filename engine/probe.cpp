#include "engine/probe.h"

#include "common/format.h"
#include "common/fs.h"
#include "common/process.h"
#include "common/strconv.h"
#include "engine/packet_scan.h"
#include "engine/runner.h"
#include "engine/source_formats.h"
#include "i18n/catalog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

namespace brevona {
namespace {

using nlohmann::json;

// The part of the analyser's report that is read. Missing and null keys stay empty or zero.
struct SideData {
  std::string type;
  double rotation = 0;
};

struct Stream {
  std::int64_t index = 0;
  std::string codecType;
  std::string codecName;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string sampleAspectRatio;
  std::string pixFmt;
  std::string colorRange;
  std::string colorSpace;
  std::string colorPrimaries;
  std::string colorTransfer;
  std::string fieldOrder;
  std::string avgFrameRate;
  std::string rFrameRate;
  std::string nbFrames;
  std::int64_t channels = 0;
  std::string duration;
  std::map<std::string, std::int64_t> disposition;
  std::map<std::string, std::string> tags;
  std::vector<SideData> sideData;
};

struct Report {
  std::vector<Stream> streams;
  std::string duration;
  std::string size;
  std::string formatName;
};

// Reads typed values out of the parsed document. The first wrong type is kept as the error and
// everything after it is skipped: one wrong value makes the whole report unreadable.
class Reader {
public:
  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }

  // The member `key` of `obj`, or nothing when it is missing or null.
  const json* member(const json& obj, const char* key) {
    if (error_) return nullptr;
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
  }

  void text(const json& obj, const char* key, const std::string& where, std::string& out) {
    if (const json* v = member(obj, key)) textValue(*v, where + "." + key, out);
  }

  void integer(const json& obj, const char* key, const std::string& where, std::int64_t& out) {
    if (const json* v = member(obj, key)) integerValue(*v, where + "." + key, out);
  }

  void number(const json& obj, const char* key, const std::string& where, double& out) {
    const json* v = member(obj, key);
    if (!v) return;
    if (!v->is_number()) return wrong(where + "." + key, "a number", *v);
    out = v->get<double>();
    if (!std::isfinite(out)) wrong(where + "." + key, "a number in range", *v);
  }

  void textValue(const json& v, const std::string& where, std::string& out) {
    if (v.is_null()) return;
    if (!v.is_string()) return wrong(where, "a string", v);
    out = v.get<std::string>();
  }

  void integerValue(const json& v, const std::string& where, std::int64_t& out) {
    if (v.is_null()) return;
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return wrong(where, "an integer in range", v);
      out = static_cast<std::int64_t>(v.get<std::uint64_t>());
      return;
    }
    if (!v.is_number_integer()) return wrong(where, "an integer", v);
    out = v.get<std::int64_t>();
  }

  // An object or array member: `want` says which; nothing when missing, null or wrong.
  const json* container(const json& obj, const char* key, const std::string& where,
                        bool wantArray) {
    const json* v = member(obj, key);
    if (!v) return nullptr;
    if (wantArray ? !v->is_array() : !v->is_object()) {
      wrong(where + "." + key, wantArray ? "an array" : "an object", *v);
      return nullptr;
    }
    return v;
  }

  bool objectOrNull(const json& v, const std::string& where) {
    if (error_) return false;
    if (v.is_null()) return false;
    if (!v.is_object()) {
      wrong(where, "an object", v);
      return false;
    }
    return true;
  }

  void wrong(const std::string& where, const char* want, const json& got) {
    if (error_) return;
    // Names come from the file: keep the text short. Only scalars are shown, since printing a
    // deeply nested value would recurse as deep as the nesting.
    std::string place = where.size() > 80 ? where.substr(0, 77) + "..." : where;
    std::string text = place + ": expected " + want + ", found " + got.type_name();
    if (got.is_primitive()) {
      std::string shown = got.dump();
      if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
      text += " " + shown;
    }
    error_ = std::move(text);
  }

private:
  std::optional<std::string> error_;
};

void readStream(Reader& r, const json& s, const std::string& where, Stream& out) {
  r.integer(s, "index", where, out.index);
  r.text(s, "codec_type", where, out.codecType);
  r.text(s, "codec_name", where, out.codecName);
  r.integer(s, "width", where, out.width);
  r.integer(s, "height", where, out.height);
  r.text(s, "sample_aspect_ratio", where, out.sampleAspectRatio);
  r.text(s, "pix_fmt", where, out.pixFmt);
  r.text(s, "color_range", where, out.colorRange);
  r.text(s, "color_space", where, out.colorSpace);
  r.text(s, "color_primaries", where, out.colorPrimaries);
  r.text(s, "color_transfer", where, out.colorTransfer);
  r.text(s, "field_order", where, out.fieldOrder);
  r.text(s, "avg_frame_rate", where, out.avgFrameRate);
  r.text(s, "r_frame_rate", where, out.rFrameRate);
  r.text(s, "nb_frames", where, out.nbFrames);
  r.integer(s, "channels", where, out.channels);
  r.text(s, "duration", where, out.duration);
  if (const json* d = r.container(s, "disposition", where, false))
    for (const auto& [name, value] : d->items())
      r.integerValue(value, where + ".disposition." + name, out.disposition[name]);
  if (const json* t = r.container(s, "tags", where, false))
    for (const auto& [name, value] : t->items())
      r.textValue(value, where + ".tags." + name, out.tags[name]);
  if (const json* list = r.container(s, "side_data_list", where, true)) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string at = where + ".side_data_list[" + std::to_string(i) + "]";
      SideData sd;
      if (r.objectOrNull((*list)[i], at)) {
        r.text((*list)[i], "side_data_type", at, sd.type);
        r.number((*list)[i], "rotation", at, sd.rotation);
      }
      out.sideData.push_back(std::move(sd));
    }
  }
}

// Parses and reads the report; the error text is the reader's, without the library's prefix.
std::expected<Report, std::string> readReport(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    std::string_view what = e.what();
    if (what.starts_with("[json.exception.")) {
      if (const std::size_t close = what.find("] "); close != std::string_view::npos)
        what.remove_prefix(close + 2);
    }
    return std::unexpected(std::string(what));
  }

  Report report;
  Reader r;
  if (doc.is_null()) return report;
  if (!doc.is_object()) {
    r.wrong("report", "an object", doc);
    return std::unexpected(*r.error());
  }
  if (const json* streams = r.container(doc, "streams", "report", true)) {
    for (std::size_t i = 0; i < streams->size(); ++i) {
      const std::string at = "streams[" + std::to_string(i) + "]";
      Stream s;
      if (r.objectOrNull((*streams)[i], at)) readStream(r, (*streams)[i], at, s);
      report.streams.push_back(std::move(s));
    }
  }
  if (const json* format = r.container(doc, "format", "report", false)) {
    r.text(*format, "duration", "format", report.duration);
    r.text(*format, "size", "format", report.size);
    r.text(*format, "format_name", "format", report.formatName);
  }
  if (r.error()) return std::unexpected(*r.error());
  return report;
}

// Round half away from zero into an integer; nothing when the value has no 64-bit integer.
std::optional<std::int64_t> roundToInt(double x) {
  const double r = std::round(x);
  if (!(r > -9.2e18 && r < 9.2e18)) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

// Coded width corrected by the sample aspect ratio "num:den".
std::int64_t displayWidth(std::int64_t width, std::string_view sar) {
  const std::size_t colon = sar.find(':');
  if (colon == std::string_view::npos) return width;
  const std::int64_t num = parseInt(sar.substr(0, colon)).value_or(0);
  const std::int64_t den = parseInt(sar.substr(colon + 1)).value_or(0);
  if (num <= 0 || den <= 0 || num == den) return width;
  // A width beyond the integer range is no usable width.
  return roundToInt(static_cast<double>(width) * static_cast<double>(num) /
                    static_cast<double>(den))
      .value_or(0);
}

double rotationOf(const Stream& s) {
  double rotation = 0;
  for (const auto& sd : s.sideData)
    if (sd.type == "Display Matrix") rotation = sd.rotation;
  if (const auto it = s.tags.find("rotate"); it != s.tags.end())
    rotation = parseFiniteOr0(it->second);
  return rotation;
}

bool isQuarterTurn(double rotation) {
  return std::fmod(std::fabs(std::round(rotation)), 180.0) == 90.0;
}

// The highest rate the encoders take; a stated rate above it is the container's time base (a
// WMV says 1000 fps), not the rate of the pictures.
constexpr double kMaxRate = 240;

bool plausibleRate(double rate) {
  return rate > 0 && rate <= kMaxRate;
}

// The average rate, else the stated base rate. When either is implausible, the rate is measured
// (the plausible one of the two, else frames ÷ duration) and marked so, since the encoder would
// otherwise be handed the implausible one; when none of these gives one, FPS is left at 0 for
// the packets to tell.
void takeRate(const Stream& s, MediaInfo& info) {
  const double avg = parseRate(s.avgFrameRate);
  const double base = parseRate(s.rFrameRate);
  info.Frames = std::max<std::int64_t>(0, parseInt(s.nbFrames).value_or(0));
  info.FPS = avg > 0 && avg <= kMaxRate ? avg : base;
  if (avg <= kMaxRate && base <= kMaxRate) return;
  info.RateMeasured = true;
  const auto frames = static_cast<double>(info.Frames);
  const double seconds = info.Duration;
  if (plausibleRate(avg))
    info.FPS = avg;
  else if (plausibleRate(base))
    info.FPS = base;
  else if (frames > 0 && seconds > 0 && plausibleRate(frames / seconds))
    info.FPS = frames / seconds;
  else
    info.FPS = 0;
}

// A container that gives no rate (a WMV states only its 1000 fps time base, and no frame count):
// the video's packets give the count and, from their time stamps, the rate. One picture has no
// rate; it keeps the usual 30, as does a source whose packets cannot be read (an ended context
// included: the caller, which ended it, finds that out itself).
void measureRate(const Tools& tools, const Context& ctx, const std::string& path, MediaInfo& info) {
  info.FPS = 30;
  const auto scan = scanPackets(tools, ctx, path, info.VideoIndex);
  if (!scan || ctx.done()) return;
  const auto it = scan->streams.find(info.VideoIndex);
  if (it == scan->streams.end()) return;
  info.Frames = it->second.count;
  if (const auto rate = it->second.rate(); rate && plausibleRate(*rate)) info.FPS = *rate;
}

void takeVideo(const Stream& s, MediaInfo& info) {
  info.VideoIndex = s.index;
  info.VideoCodec = s.codecName;
  const std::int64_t width = displayWidth(s.width, s.sampleAspectRatio);
  if (isQuarterTurn(rotationOf(s))) {
    info.Width = s.height;
    info.Height = width;
  } else {
    info.Width = width;
    info.Height = s.height;
  }
  if (info.Duration <= 0) info.Duration = parseFiniteOr0(s.duration);
  takeRate(s, info);
  info.PixFmt = s.pixFmt;
  info.ColorRange = s.colorRange;
  info.ColorSpace = s.colorSpace;
  info.ColorPrim = s.colorPrimaries;
  info.ColorTrc = s.colorTransfer;
  const std::string& fo = s.fieldOrder;
  info.Interlaced = fo == "tt" || fo == "bb" || fo == "tb" || fo == "bt";
  // DV carries its field order in each frame, so the stream states none; standard-definition DV
  // is always interlaced, bottom field first.
  const bool statesNoOrder = fo.empty() || fo == "unknown";
  if (s.codecName == "dvvideo" && statesNoOrder && (s.height == 480 || s.height == 576)) {
    info.Interlaced = true;
    info.BottomFirst = true;
  }
  info.HDR = s.colorTransfer == "smpte2084" || s.colorTransfer == "arib-std-b67";
}

} // namespace

std::string measuredRateLine(const MediaInfo& info) {
  if (info.Frames == 1)
    return "frame rate: a single picture, encoded as one frame at " + fmtFixed(info.FPS, 3) +
           " fps (the stated rate is the container's time base)\n";
  std::string line = "frame rate " + fmtFixed(info.FPS, 3) + " measured";
  if (info.Frames > 1) line += " over " + std::to_string(info.Frames) + " frames";
  return line + ": the stated rate is the container's time base\n";
}

double parseRate(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return parseFiniteOr0(text);
  const double num = parseFiniteOr0(text.substr(0, slash));
  const double den = parseFiniteOr0(text.substr(slash + 1));
  if (!(den > 0)) return 0;
  const double rate = num / den;
  return std::isfinite(rate) ? rate : 0;
}

namespace {

// parseProbeReport, with FPS still 0 where the report gives no usable rate.
Expected<MediaInfo> readMediaInfo(std::string_view text, const std::string& path) {
  std::expected<Report, std::string> report;
  try {
    report = readReport(text);
  } catch (const std::exception& e) { // allocation failure or a library surprise
    report = std::unexpected(std::string(e.what()));
  }
  if (!report) return fail(T("e_badprobe", makeError(report.error())));
  // A playlist, a list of files, an image sequence or a text is no video file, whatever it holds.
  if (!report->formatName.empty() && !isVideoFormat(report->formatName))
    return fail(T("e_notmedia"));

  MediaInfo info;
  info.Duration = parseFiniteOr0(report->duration);
  info.Size = parseInt(report->size).value_or(0);
  bool haveVideo = false;
  for (const Stream& s : report->streams) {
    if (s.codecType == "audio" && !info.HasAudio) {
      info.AudioIndex = s.index;
      info.HasAudio = true;
      info.AudioChans = s.channels;
    } else if (s.codecType == "video" && !haveVideo) {
      const auto pic = s.disposition.find("attached_pic");
      if (pic != s.disposition.end() && pic->second == 1) continue; // cover art
      takeVideo(s, info);
      haveVideo = true;
    }
  }
  if (!haveVideo || info.Width <= 0 || info.Height <= 0) return fail(T("e_novideo"));
  if (info.Duration <= 0) return fail(T("e_nodur"));
  if (info.Size <= 0) {
    if (const auto st = statPath(path, true); st && st->type == FileType::Regular)
      info.Size = st->size;
  }
  return info;
}

} // namespace

Expected<MediaInfo> parseProbeReport(std::string_view text, const std::string& path) {
  auto info = readMediaInfo(text, path);
  if (info && info->FPS <= 0) info->FPS = 30;
  return info;
}

Expected<MediaInfo> Probe(const Tools& tools, const Context& ctx, const std::string& path) {
  // A pipe would block the analyser until someone writes to it, a device could be read for ever,
  // and neither can be read a second time for the encode. Anything that cannot be looked at is
  // left to the analyser, which says why.
  if (const auto st = statPath(path, true); st && st->type == FileType::Special)
    return fail(T("e_notfile"));

  ProcessSpec cmd;
  cmd.program = tools.FFprobe;
  // A relative path is written "./…" so that the analyser can never read it as an option ("-…")
  // or a protocol address ("concat:…"); it still names the same file.
  const std::string input = path.empty() || isAbsolutePath(path) ? path : "./" + path;
  cmd.args = {"-v",
              "error",
              std::string(kFormatWhitelistOption),
              std::string(kVideoFormats),
              std::string(kProtocolWhitelistOption),
              std::string(kFileProtocol),
              "-show_streams",
              "-show_format",
              "-of",
              "json",
              input};
  if (tools.Prepare) tools.Prepare(cmd);

  std::string out;
  std::string errors;
  const auto exit = runProcessCapture(cmd, ctx, out, errors);
  if (!exit) return fail(exit.error().message);
  if (!exit->ok()) {
    if (errors.find("not on whitelist") != std::string::npos) return fail(T("e_notmedia"));
    return fail(T("e_notvideo", lastLine(errors)));
  }
  auto info = readMediaInfo(out, path);
  if (!info) return info;
  if (info->RateMeasured && info->FPS <= 0)
    measureRate(tools, ctx, input, *info);
  else if (info->FPS <= 0)
    info->FPS = 30;
  return info;
}

} // namespace brevona
