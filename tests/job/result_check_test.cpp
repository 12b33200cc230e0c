// A result is kept only when it reads back: the encoder's report of a failed write, and a file
// that the analyser cannot open, that lacks the audio or that is too short, end the job with
// nothing saved and nothing kept as the best attempt.

#include "stand_in_world.h"

#include "common/format.h"
#include "engine/runner.h"
#include "i18n/catalog.h"

namespace brevona {
namespace {

using testing::StandInJob;

// At 10 s without audio this target plans exactly 1,000,000 bit/s of video.
constexpr std::int64_t kTarget = 1265183;

using ResultCheckTest = StandInJob;

TEST_F(ResultCheckTest, AFullDiskWhileTheTrailerIsWrittenSavesNothing) {
  describe({});
  encodes({{"attempt", "full"}});
  const auto r = compress(target(kTarget));
  ASSERT_FALSE(r) << "saved " << r->Path;
  EXPECT_FALSE(r.error().isCancelled());
  EXPECT_EQ(r.error().message.rfind(T("e_encfail", std::string("")), 0), 0u) << r.error().message;
  EXPECT_NE(r.error().message.find("No space left on device"), std::string::npos);
  EXPECT_EQ(calls("attempt").size(), 1u); // no further encode onto a full disk
  EXPECT_TRUE(testing::listDir(outDir).empty());
  expectNothingLeft();
}

TEST_F(ResultCheckTest, AResultThatDoesNotReadBackIsNeverKept) {
  // The source has stereo audio and lasts 10 s; each report is what the analyser says of the
  // result. The first encode fits, so without the check it would be saved at once.
  const std::string video =
      R"({"index":0,"codec_type":"video","codec_name":"av1","width":320,"height":240,)"
      R"("avg_frame_rate":"25/1"})";
  const std::string audio = R"({"index":1,"codec_type":"audio","codec_name":"opus","channels":2})";
  auto report = [](const std::string& streams, const std::string& duration) {
    return R"({"streams":[)" + streams + R"(],"format":{"duration":")" + duration + R"("}})";
  };
  // The source's packets as the analyser lists them, from the first start to the last end.
  auto packets = [](double from, double to) {
    return "stream_index=1|pts_time=" + fmtFixed(from, 3) + "|dts_time=N/A|duration_time=0.02\n" +
           "stream_index=0|pts_time=" + fmtFixed(to - 0.04, 3) +
           "|dts_time=N/A|duration_time=0.04\n";
  };
  const std::string both = video + "," + audio;
  struct Case {
    const char* name;
    std::string check;   // the stand-in's check= entry
    std::string result;  // the report of the result, for "=result.json"
    std::string listing; // the source's packets; empty: none can be read
    bool kept;
    bool scanned; // the source's packets were read: only where the result's length is in doubt
  } cases[] = {
      {"a file without an index", "broken", "", "", false, false},
      {"no audio stream", "=result.json", report(video, "10.0"), "", false, false},
      {"no video stream", "=result.json", report(audio, "10.0"), "", false, false},
      {"cut short by 1.5 s", "=result.json", report(both, "8.5"), "", false, true},
      {"longer by 1.2 s", "=result.json", report(both, "11.2"), "", false, true},
      {"shorter by 0.9 s", "=result.json", report(both, "9.1"), "", true, false},
      {"as planned", "=result.json", report(both, "10.04"), "", true, false},
      // A header that misstates the length (an ASF that says 10 s): the packets tell how long the
      // source plays, and only a result shorter than that has lost something.
      {"the header understates, the result plays the packets", "=result.json", report(both, "14.0"),
       packets(0, 14), true, true},
      {"the header understates, the result is 1.5 s short of the packets", "=result.json",
       report(both, "12.5"), packets(0, 14), false, true},
      {"the header overstates, the result plays the packets", "=result.json", report(both, "7.0"),
       packets(0.5, 7.5), true, true},
      {"the header overstates, the result falls short of the packets too", "=result.json",
       report(both, "5.0"), packets(0, 7), false, true},
      {"longer than the packets by 1.2 s", "=result.json", report(both, "11.2"), packets(0, 10),
       true, true},
  };
  for (const auto& c : cases) {
    describe({.audioChans = 2});
    testing::writeAll(joinPath(ctl, "result.json"), c.result);
    testing::writeAll(joinPath(ctl, "packets.txt"), c.listing);
    // The first encode fits at 99.3 % of the target; a second one would fit too.
    encodes({{"attempt", "=1256000"}, {"check", c.check}});
    const auto r = compress(target(kTarget));
    if (c.kept) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(r->Size, 1256000) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name << ": saved " << r->Path;
      EXPECT_EQ(r.error().message.rfind(T("e_badresult", std::string("")).substr(0, 20), 0), 0u)
          << c.name << ": " << r.error().message;
      EXPECT_TRUE(testing::listDir(outDir).empty()) << c.name;
      EXPECT_EQ(calls("attempt").size(), 1u) << c.name;
    }
    EXPECT_EQ(calls("check").size(), 1u) << c.name;
    EXPECT_EQ(calls("packets").size(), c.scanned ? 1u : 0u) << c.name;
    expectNothingLeft();
    std::filesystem::remove_all(outDir);
    std::filesystem::create_directory(outDir);
    std::filesystem::remove(joinPath(ctl, "calls"));
  }
}

// A header that reads back is not enough: the decoder's complaint about the data ends the job.
TEST_F(ResultCheckTest, DamagedMediaDataBehindAGoodHeaderIsNeverKept) {
  describe({});
  encodes({{"attempt", "=1256000"}, {"decode", "damaged"}});
  const auto r = compress(target(kTarget));
  ASSERT_FALSE(r) << "saved " << r->Path;
  // The decoder's line, as the runner quotes an engine's error line.
  EXPECT_EQ(r.error().message,
            T("e_badresult", "damaged or incomplete media data: " +
                                 lastLine("[libdav1d @ 0x1] Unknown OBU type 0 of size 13154\n")));
  EXPECT_EQ(calls("check").size(), 1u);
  EXPECT_EQ(calls("decode").size(), 1u);
  EXPECT_TRUE(testing::listDir(outDir).empty());
  expectNothingLeft();
}

TEST_F(ResultCheckTest, ABrokenLaterAttemptDoesNotReplaceTheBest) {
  // Attempt 1 fits below the floor and becomes the best; attempt 2 is larger and would replace
  // it, but does not read back: the job ends, and no broken file is ever saved.
  describe({});
  encodes({{"attempt", "=1000000,=1250000"}, {"check", "ok,broken"}});
  const auto r = compress(target(kTarget));
  ASSERT_FALSE(r);
  EXPECT_EQ(calls("attempt").size(), 2u);
  EXPECT_EQ(calls("check").size(), 2u);
  EXPECT_TRUE(testing::listDir(outDir).empty());
  expectNothingLeft();
}

} // namespace
} // namespace brevona
