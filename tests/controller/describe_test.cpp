/*
 * Checks the text shown for a chosen target size before a job starts, and whether the start is
 * allowed. Each test puts a made-up analysis result into the controller, asks describe() and
 * compares the lines: the original first, then a size error, a "fits" message, a plan or a plan
 * failure, and last an HDR note where it applies. The language is shared by the whole process, so
 * the fixture sets it back to English.
 */
#include "app/controller.h"
#include "i18n/catalog.h"
#include "tests/controller/fixture.h"
#include "tests/plan/sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brevona::testing {
namespace {

// Sizes count in units of 1024 × 1024 bytes, so 100 of them read as "100.0 MB" in the text.
constexpr std::int64_t MB = 1048576;

// A 1080p source of `bytes`.
MediaInfo source(std::int64_t bytes, double fps = 30, double seconds = 60) {
  // The qualifier picks the helper from the plan tests; a bare name would find this function
  // itself, which hides it.
  MediaInfo m = testing::source(1920, 1080, fps, seconds);
  m.Size = bytes;
  return m;
}

class Describe : public ControllerTest {
protected:
  void TearDown() override {
    // A test may have left German set, and those that follow compare English text.
    SetLang("en");
    ControllerTest::TearDown();
  }
  std::vector<std::string> lines(double mb, const MediaInfo& info) {
    setInfo(info);
    const auto d = app->describe(mb, false);
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
      // On the last line nl is npos; substr cuts the huge count to what remains, and the loop ends
      // after that piece is stored. Text without a newline thus gives one line, and empty text one
      // empty line.
      const auto nl = d.text.find('\n', pos);
      out.push_back(d.text.substr(pos, nl - pos));
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    return out;
  }
};

// No analysis result is set here, so there is nothing to describe, even though 25 is a valid size.
TEST_F(Describe, NothingBeforeAnAnalysis) {
  const auto d = app->describe(25, true);
  EXPECT_EQ(d.text, "");
  EXPECT_FALSE(d.canStart);
}

TEST_F(Describe, SizeRangeAndFitsEdges) {
  const std::string original = "Original: 1920×1080, 30 fps, 1:00, 100.0 MB";
  const std::string badsize = "Please enter a size between 1 and 4000 MB.";
  const std::string fits = "This video already fits the limit. No compression needed.";
  struct Case {
    double mb;
    std::int64_t size;
    std::string second; // the second line, or its start for a plan
    bool canStart;
  };
  // The checks run in order: the range, with both limits allowed, then whether the file already
  // fits, then the plan. NaN is refused as out of range. At 25 MB a source of exactly that size
  // fits, and one byte more needs a plan.
  const Case cases[] = {
      {0.99, 100 * MB, badsize, false},
      {4000.5, 100 * MB, badsize, false},
      {-1, 100 * MB, badsize, false},
      {std::numeric_limits<double>::quiet_NaN(), 100 * MB, badsize, false},
      {1, 100 * MB, "Planned result: ", true},     // exactly 1 goes on to the plan
      {4000, 100 * MB, fits, false},               // exactly 4000 goes on to the fits test
      {4000, 5000 * MB, "Planned result: ", true}, // ... and to the plan
      {25, 25 * MB, fits, false},                  // target equal to the size
      {25, 25 * MB + 1, "Planned result: ", true}, // target one byte below the size
  };
  for (const auto& c : cases) {
    auto info = source(c.size);
    const auto got = lines(c.mb, info);
    ASSERT_EQ(got.size(), 2u) << c.mb;
    if (c.size == 100 * MB) {
      EXPECT_EQ(got[0], original);
    }
    EXPECT_TRUE(got[1].starts_with(c.second)) << c.mb << ": " << got[1];
    // Asks again about the source that lines() has just set; only the plan cases may start.
    EXPECT_EQ(app->describe(c.mb, false).canStart, c.canStart) << c.mb;
  }
  EXPECT_TRUE(lines(4000, source(5000 * MB))[1].ends_with("at most 4000.0 MB")) << "no lowfps here";
}

TEST_F(Describe, HdrLineComesLastWhateverCameBefore) {
  auto info = source(100 * MB);
  info.HDR = true;
  info.ColorTrc = "smpte2084";
  // 0.5 MB is out of range, so the note has to appear even when there is no plan; the 10 MB call
  // below has a plan as its middle line.
  const auto got = lines(0.5, info);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].starts_with("Original: "));
  EXPECT_EQ(got[1], "Please enter a size between 1 and 4000 MB.");
  EXPECT_TRUE(got[2].starts_with("Note: HDR video."));
  EXPECT_TRUE(lines(10, info)[2].starts_with("Note: HDR video."));
}

TEST_F(Describe, FrameRateTexts) {
  struct Case {
    const char* lang;
    double fps;
    const char* text;
  };
  // At most two decimals, with no trailing zeros: 23.976 is rounded to 23.98 and 30 stays "30".
  // The decimal sign follows the language.
  const Case cases[] = {
      {"en", 30000.0 / 1001, "29.97"},
      {"en", 30, "30"},
      {"en", 25.5, "25.5"},
      {"en", 100, "100"},
      {"en", 23.976, "23.98"},
      {"de", 30000.0 / 1001, "29,97"},
      {"de", 50, "50"},
      {"de", 12.5, "12,5"},
  };
  for (const auto& c : cases) {
    SetLang(c.lang);
    // A target of 0 is refused, but the first line is still written, and only that line matters
    // here. The ", " before the number keeps a longer number with the same ending from matching.
    const auto got = lines(0, source(100 * MB, c.fps));
    EXPECT_NE(got[0].find(std::string(", ") + c.text + " fps, "), std::string::npos)
        << c.lang << " " << c.fps << ": " << got[0];
  }
}

TEST_F(Describe, LowFrameRateAndSoftStayOnThePlannedLine) {
  // The AV1 ladder rarely yields this pair, so the plan is given.
  app->plan = [](const MediaInfo&, std::string_view, const Options& o) -> Expected<Plan> {
    Plan p;
    p.OutW = 640;
    p.OutH = 360;
    // Makes the second argument of describe() visible through the options: false gives 15 fps and
    // true gives 12.5.
    p.OutFPS = o.Sharpen ? 12.5 : 15;
    p.LowQuality = true;
    p.VideoBitrate = 20000;
    return p;
  };
  setInfo(source(500 * MB));
  EXPECT_EQ(app->describe(5, false).text,
            "Original: 1920×1080, 30 fps, 1:00, 500.0 MB\n"
            "Planned result: 640×360, at most 5.0 MB, 15 fps – very long video, the picture will "
            "be noticeably soft");
  SetLang("de");
  const auto d = app->describe(5, true);
  EXPECT_NE(d.text.find(", 12,5 fps"), std::string::npos) << d.text;
  // The first and the last newline are the same one, so the frame rate and the soft picture
  // warning share the planned line.
  EXPECT_EQ(d.text.find('\n'), d.text.rfind('\n')) << "two lines only";
  EXPECT_TRUE(d.canStart);
}

TEST_F(Describe, APlanFailureIsALineAndBlocksTheStart) {
  // Ten hours are 600 minutes. A target of 1 MB is within the range and below the 900 MB source,
  // so the planner is reached and its error becomes the second line.
  setInfo(source(900 * MB, 30, 10 * 3600));
  const auto d = app->describe(1, false);
  EXPECT_NE(d.text.find("\nthe video is too long for 1.0 MB (600 min)."), std::string::npos)
      << d.text;
  EXPECT_FALSE(d.canStart);
}

} // namespace
} // namespace brevona::testing
