// The packet lines of the analyser read into spans: counts, time stamps, the rate they give and how
// long the source really plays.
#include "engine/packet_scan.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

namespace brevona {
namespace {

// Feeds packet lines one at a time to a fresh PacketScanner and takes its scan at the end, so no
// span carries over from one case to the next. The table test looks up stream 0 in that scan for
// its packet count and rate, and asks the whole scan for the extent, which covers all streams. A
// stream that never appeared counts as zero packets and has no rate.
PacketScan scanOf(std::initializer_list<std::string_view> lines) {
  PacketScanner s;
  for (std::string_view line : lines)
    s.line(line);
  return s.scan();
}

TEST(PacketScanTest, SpansRatesAndExtent) {
  struct Case {
    const char* name;
    std::initializer_list<std::string_view> lines;
    std::int64_t videoCount; // packets of stream 0
    // Intervals between timed packets over the time from the earliest to the latest stamp: four
    // pictures from 0.0 to 0.3 give 3 / 0.3 = 10. A single timed packet has no interval and so no
    // rate.
    double rate;             // of stream 0; 0: none
    // Earliest start to latest end over all streams: audio from 0.000 whose last packet at 2.987
    // lasts 0.042 gives 3.029, though the pictures stop at 2.943. An unknown duration adds
    // nothing.
    double extent;
  } cases[] = {
      {"no packets", {}, 0, 0, 0},
      {"one picture without a duration",
       {"stream_index=0|pts_time=0.000000|dts_time=0.000000|duration_time=N/A"},
       1,
       0,
       0},
      {"pictures in decoding order, durations unknown",
       {"stream_index=0|pts_time=0.0|dts_time=0.0|duration_time=N/A",
        "stream_index=0|pts_time=0.3|dts_time=0.1|duration_time=N/A",
        "stream_index=0|pts_time=0.1|dts_time=0.2|duration_time=N/A",
        "stream_index=0|pts_time=0.2|dts_time=0.3|duration_time=N/A"},
       4,
       10,
       0.3},
      {"audio ends later than the pictures, and starts earlier",
       {"stream_index=1|pts_time=0.000|dts_time=0.000|duration_time=0.042",
        "stream_index=0|pts_time=0.043|dts_time=0.043|duration_time=N/A",
        "stream_index=0|pts_time=2.943|dts_time=2.943|duration_time=N/A",
        "stream_index=1|pts_time=2.987|dts_time=2.987|duration_time=0.042"},
       2,
       1 / 2.9,
       3.029},
      {"no presentation stamp: the decoding one",
       {"stream_index=0|pts_time=N/A|dts_time=1.0|duration_time=0.5",
        "stream_index=0|pts_time=N/A|dts_time=2.0|duration_time=0.5"},
       2,
       1,
       1.5},
      {"no stamp at all: counted, not timed",
       {"stream_index=0|pts_time=N/A|dts_time=N/A|duration_time=N/A",
        "stream_index=0|pts_time=4.0|dts_time=4.0|duration_time=1.0"},
       2,
       0,
       1.0},
      {"lines of another shape",
       {"", "stream_index=x|pts_time=1", "pts_time=5.0", "garbage",
        "stream_index=0|pts_time=nan|dts_time=inf|duration_time=-1"},
       1,
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PacketScan scan = scanOf(c.lines);
    const auto it = scan.streams.find(0);
    EXPECT_EQ(it == scan.streams.end() ? 0 : it->second.count, c.videoCount);
    const auto rate = it == scan.streams.end() ? std::nullopt : it->second.rate();
    if (c.rate > 0) {
      ASSERT_TRUE(rate);
      EXPECT_NEAR(*rate, c.rate, 1e-9);
    } else {
      EXPECT_FALSE(rate);
    }
    EXPECT_NEAR(scan.extent(), c.extent, 1e-9);
  }
}

} // namespace
} // namespace brevona
