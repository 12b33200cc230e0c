/*
 * Renders a MediaInfo or a Plan as one line of text: each overload hands its record's members to a
 * Fields builder, and the order of those calls is the order in the output.
 */
#include "engine/record_format.h"

#include "common/format.h"

#include <cstdint>
#include <string_view>

namespace brevona {
namespace {

// The value's type picks the text form. A plain int would be ambiguous between the bool, integer
// and double overloads, and a string literal would pick bool and print "true".
class Fields {
public:
  void add(std::string_view name, const std::string& v) { put(name, v); }
  void add(std::string_view name, bool v) { put(name, v ? "true" : "false"); }
  void add(std::string_view name, std::int64_t v) { put(name, std::to_string(v)); }
  void add(std::string_view name, double v) { put(name, goFloat(v)); }
  [[nodiscard]] std::string done() && { return out_ + "}"; }

private:
  void put(std::string_view name, std::string_view value) {
    // The text starts as "{", so a size above 1 means a field precedes: Width 1920 and Height 1080
    // give "{Width:1920 Height:1080}".
    if (out_.size() > 1) out_ += ' ';
    out_.append(name).append(":").append(value);
  }
  std::string out_ = "{";
};

} // namespace

std::string formatRecord(const MediaInfo& m) {
  Fields f;
  f.add("Duration", m.Duration);
  f.add("Size", m.Size);
  f.add("Width", m.Width);
  f.add("Height", m.Height);
  f.add("FPS", m.FPS);
  f.add("PixFmt", m.PixFmt);
  f.add("ColorRange", m.ColorRange);
  f.add("ColorSpace", m.ColorSpace);
  f.add("ColorPrim", m.ColorPrim);
  f.add("ColorTrc", m.ColorTrc);
  f.add("Interlaced", m.Interlaced);
  f.add("VideoCodec", m.VideoCodec);
  f.add("HasAudio", m.HasAudio);
  f.add("AudioChans", m.AudioChans);
  f.add("VideoIndex", m.VideoIndex);
  f.add("AudioIndex", m.AudioIndex);
  f.add("HDR", m.HDR);
  return std::move(f).done();
}

// Members are listed by hand, so a new one stays out of the text until it is added here at its
// place in the declaration order.
std::string formatRecord(const Plan& p) {
  Fields f;
  f.add("OutW", p.OutW);
  f.add("OutH", p.OutH);
  f.add("VideoBitrate", p.VideoBitrate);
  f.add("AudioBitrate", p.AudioBitrate);
  f.add("Filters", p.Filters);
  f.add("Downscaled", p.Downscaled);
  f.add("LowQuality", p.LowQuality);
  f.add("LowAudio", p.LowAudio);
  f.add("OutFPS", p.OutFPS);
  f.add("MonoAudio", p.MonoAudio);
  f.add("HEVC", p.HEVC);
  f.add("HEVCHW", p.HEVCHW);
  f.add("Opus", p.Opus);
  f.add("AV1", p.AV1);
  f.add("AV1Preset", p.AV1Preset);
  return std::move(f).done();
}

} // namespace brevona
