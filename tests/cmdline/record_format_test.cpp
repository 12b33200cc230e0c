// The job log's "%+v" rendering of the shared records.

#include "engine/record_format.h"
#include "tests/plan/sources.h"

#include <gtest/gtest.h>

namespace brevona {
namespace {

// The frame rate 30000/1001 is printed with the digits needed to read back the same double. An
// empty text leaves nothing after its colon, as in "ColorSpace: ColorPrim:".
TEST(RecordFormat, MediaInfoFieldsInOrder) {
  MediaInfo m = testing::source(320, 240, 30000.0 / 1001, 12.5);
  m.Size = 4242;
  m.ColorTrc = "bt709";
  EXPECT_EQ(formatRecord(m),
            "{Duration:12.5 Size:4242 Width:320 Height:240 FPS:29.97002997002997 PixFmt:yuv420p "
            "ColorRange:tv ColorSpace: ColorPrim: ColorTrc:bt709 Interlaced:false VideoCodec:h264 "
            "HasAudio:true AudioChans:2 VideoIndex:0 AudioIndex:1 HDR:false}");
}

// HEVCHW is set without HEVC to show that each flag is printed as stored, not worked out from the
// other. Filters is written without quotes, although it holds commas and equals signs.
TEST(RecordFormat, PlanFieldsInOrder) {
  Plan p = testing::plainPlan(testing::Codec::AV1, 1600, 900, 1165208, 96000);
  p.Filters = "fps=12.5,scale=w=1600:h=900,setsar=1";
  p.OutFPS = 12.5;
  p.HEVCHW = true;
  EXPECT_EQ(formatRecord(p),
            "{OutW:1600 OutH:900 VideoBitrate:1165208 AudioBitrate:96000 "
            "Filters:fps=12.5,scale=w=1600:h=900,setsar=1 Downscaled:false LowQuality:false "
            "LowAudio:false OutFPS:12.5 MonoAudio:false HEVC:false HEVCHW:true Opus:true AV1:true "
            "AV1Preset:7}");
}

TEST(RecordFormat, FloatForms) {
  struct Case {
    double v;
    const char* text;
  };
  // The neighbours mark where the exponent form starts: 999999 is still plain but 1e6 is "1e+06",
  // and 0.0001 is plain but 0.00001 is "1e-05". The exponent has at least two digits, and whole
  // numbers get no decimal point.
  const Case cases[] = {{0, "0"},
                        {25, "25"},
                        {999999, "999999"},
                        {1e6, "1e+06"},
                        {1234567.5, "1.2345675e+06"},
                        {0.0001, "0.0001"},
                        {0.00001, "1e-05"},
                        {-3.5, "-3.5"}};
  for (const auto& c : cases) {
    MediaInfo m;
    m.Duration = c.v;
    const std::string got = formatRecord(m);
    // Duration is the first field, so the text up to the first space is that field alone, with the
    // opening brace.
    EXPECT_EQ(got.substr(0, got.find(' ')), std::string("{Duration:") + c.text) << c.text;
  }
}

} // namespace
} // namespace brevona
