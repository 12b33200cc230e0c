#pragma once
// What a source's packets say, read without decoding them: how long it really plays, for a header
// that misstates its length, and how many pictures it has and at what rate, for a container that
// states only its time base.

#include "common/context.h"
#include "engine/types.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brevona {

// The packets of one stream.
struct PacketSpan {
  std::int64_t count = 0;
  double first = 0;   // earliest time stamp, seconds
  double last = 0;    // latest time stamp
  double end = 0;     // latest end: time stamp plus the packet's duration where it has one
  bool timed = false; // some packet had a time stamp; first, last and end are only read then
  // Frames per second from the time stamps: count - 1 intervals between the first and the last;
  // nothing for fewer than two packets or one instant.
  [[nodiscard]] std::optional<double> rate() const;
};

// The packets of every stream scanned.
struct PacketScan {
  std::map<std::int64_t, PacketSpan> streams;
  // Seconds from the earliest packet of any stream to the latest end of any; 0 without packets.
  [[nodiscard]] double extent() const;
};

// Reads the analyser's packet lines ("stream_index=1|pts_time=0.04|dts_time=…|duration_time=…"),
// one at a time. A packet without a time stamp (pts, else dts) is counted but not timed; lines of
// another shape are passed over.
class PacketScanner {
public:
  void line(std::string_view text);
  [[nodiscard]] const PacketScan& scan() const { return scan_; }

private:
  PacketScan scan_;
};

// Runs the analyser over every packet of `path` (of the stream with index `stream` only, when
// given). Demuxing only, but the whole file: for the cases that need it, not for every source.
[[nodiscard]] Expected<PacketScan> scanPackets(const Tools& tools, const Context& ctx,
                                               const std::string& path,
                                               std::optional<std::int64_t> stream = std::nullopt);

} // namespace brevona
