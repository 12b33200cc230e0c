#include "app/bridge.h"
#include "app/controller.h"
#include "i18n/catalog.h"
#include "i18n/product.h"
#include "tests/controller/fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace brevona::testing {
namespace {

class PageFunctions : public ControllerTest {
protected:
  void SetUp() override {
    ControllerTest::SetUp();
    bindPageFunctions(window, *app);
  }
  void TearDown() override {
    SetLang("en");
    ControllerTest::TearDown();
  }
  std::expected<std::string, std::string> call(const std::string& name, const std::string& args) {
    std::optional<platform::BoundResult> got;
    window.bound.at(name)(args, [&](platform::BoundResult r) { got = std::move(r); });
    if (!got) return std::unexpected(std::string("no answer yet"));
    return *got;
  }
};

TEST_F(PageFunctions, NineBoundInOrder) {
  const std::vector<std::string> want = {"ss_setLang", "ss_choose",     "ss_load",
                                         "ss_describe", "ss_start",     "ss_cancel",
                                         "ss_showResult", "ss_openWeb", "ss_about"};
  EXPECT_EQ(window.boundNames, want);
}

TEST_F(PageFunctions, WrongCallsAreRejectedAndTheHostGoesOn) {
  struct Case {
    const char* name;
    const char* args;
  };
  const Case bad[] = {
      {"ss_describe", "[25]"},          {"ss_describe", "[25,true,1]"},
      {"ss_describe", R"(["25",true])"}, {"ss_start", "[25,true]"},
      {"ss_start", "[25,\"yes\",\"\"]"}, {"ss_setLang", "[]"},
      {"ss_load", "[null]"},            {"ss_cancel", "[1]"},
      {"ss_about", "not json"},
  };
  for (const auto& c : bad) EXPECT_FALSE(call(c.name, c.args).has_value()) << c.name << c.args;
  ASSERT_FALSE(call("ss_describe", "[25]").has_value());
  EXPECT_EQ(call("ss_describe", "[25]").error(), "function arguments mismatch");
  EXPECT_TRUE(window.scripts.empty()) << "a rejected start must not reach the controller";
  EXPECT_EQ(call("ss_describe", "[25,true]"), R"({"canStart":false,"text":""})");
  EXPECT_EQ(call("ss_start", R"([25,true,""])"), "null");
  window.pump();
  EXPECT_EQ(window.scripts, std::vector<std::string>{R"(onFinished(false,"",false))"});
}

TEST_F(PageFunctions, ChooseSpeaksTheDialogsLanguage) {
  EXPECT_EQ(call("ss_choose", "[]"), "null") << "a cancelled dialog";
  EXPECT_EQ(call("ss_setLang", R"(["de"])"), "null");
  EXPECT_EQ(curLang(), "de");
  calls.choice = platform::FileChoice{"/v/a\"b.mp4", "/v/a\"b.mp4", "a\"b.mp4"};
  const auto reply = call("ss_choose", "[]");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(nlohmann::json::parse(*reply),
            (nlohmann::json{{"path", "/v/a\"b.mp4"}, {"name", "a\"b.mp4"}}));
  ASSERT_TRUE(call("ss_setLang", R"(["fr"])").has_value());
  ASSERT_TRUE(call("ss_choose", "[]").has_value());
  const std::vector<std::string> want = {"Choose a video", "All files", "Video auswählen",
                                         "Alle Dateien", "Choose a video", "All files"};
  EXPECT_EQ(calls.chooserTitles, want);
}

TEST_F(PageFunctions, OpenWebOpensTheMakersAddress) {
  EXPECT_EQ(call("ss_openWeb", "[]"), "null");
  EXPECT_EQ(calls.opened, std::vector<std::string>{std::string(makerWeb())});
  EXPECT_EQ(call("ss_showResult", "[]"), "null");
  EXPECT_TRUE(calls.shown.empty()) << "nothing saved yet";
}

TEST_F(PageFunctions, AboutSaysOnlyWhatTheProgramDoesAndEndsWithTheLicenceNotice) {
  for (const char* lang : {"en", "de", "ar"}) {
    ASSERT_TRUE(call("ss_setLang", std::string("[\"") + lang + "\"]").has_value());
    const auto reply = call("ss_about", "[]");
    ASSERT_TRUE(reply.has_value());
    const auto j = nlohmann::json::parse(*reply);
    EXPECT_EQ(j["title"], T("abouttitle", appName));
    const std::string text = j["text"];
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_TRUE(text.starts_with("Brevona 1.0.0\n")) << lang;
    EXPECT_TRUE(text.ends_with("\n\n" + licenceNotice())) << lang;
    // Nothing is counted or sent: the box must not say otherwise.
    for (const char* untrue : {"anonym", "Windows", "+1"})
      EXPECT_EQ(text.find(untrue), std::string::npos) << lang << ": " << untrue;
  }
}

TEST(LicenceNotice, TellsTheTruthAboutTheEngine) {
  const std::string head = "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n";
  struct Case {
    std::string config;
    std::vector<std::string> has, hasNot;
    std::string extra; // the lines that our own static build adds
  };
  const Case cases[] = {
      {"configuration: --prefix=/usr --enable-gpl --enable-libopus --enable-libsvtav1 "
       "--enable-libx265 --enable-libx264",
       {"FFmpeg 5.1.9-0+deb12u1 under the GNU General Public License version 2 or later, because",
        "AV1 by SVT-AV1, H.265 by x265, H.264 by x264, and audio in Opus by libopus.",
        "The Clear BSD License", "Alliance for Open Media Patent License 1.0",
        "x264: ", "x265: ", "libopus: "},
       {"Lesser General Public License version 2.1 or later,", "WebView2", "non-free"},
       ""},
      {"configuration: --enable-gpl --enable-version3 --enable-libx264",
       {"General Public License version 3 or later", "H.264 by x264."},
       {"SVT-AV1", "libopus", "x265"},
       ""},
      {"configuration: --enable-libopus --enable-libsvtav1 --enable-libsvtav1x",
       {"under the GNU Lesser General Public License version 2.1 or later.", "Opus by libopus",
        "SVT-AV1"},
       {"x264", "because"},
       ""},
      {"configuration: --disable-autodetect --enable-static --extra-ldexeflags=-static "
       "--enable-libsvtav1 --enable-libopus --enable-zlib --enable-libdav1d "
       "--enable-encoder='libsvtav1,libopus' --extra-version=0+deb12u1",
       {"FFmpeg 5.1.9-0+deb12u1 under the GNU Lesser General Public License version 2.1 or later.",
        "AV1 by SVT-AV1, and audio in Opus by libopus. AV1 video is decoded by dav1d.",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line of the notice, split
        "built from the Debian source packages ffmpeg 5.1.9-0+deb12u1, svt-av1 1.4.1+dfsg-1, dav1d "
        "1.0.0-2+deb12u1 and linked statically with glibc 2.36-9, opus 1.3.1-3 (zlib under",
        "dav1d 1.0.0: https://code.videolan.org/videolan/dav1d - BSD 2-Clause License",
        "FFmpeg build configuration: --disable-autodetect"},
       {"General Public License version 2 or later", "x264", "x265", "because"},
       "sources: ffmpeg 5.1.9-0+deb12u1, svt-av1 1.4.1+dfsg-1, dav1d 1.0.0-2+deb12u1\n"
       "static libraries: glibc 2.36-9, opus 1.3.1-3\n"},
      // Our build from Debian 13's sources, with Opus built in and svt-av1 from its tarball.
      {"configuration: --disable-autodetect --enable-static --extra-ldexeflags=-static "
       "--enable-libsvtav1 --enable-libopus --enable-zlib --enable-libdav1d "
       "--enable-encoder='libsvtav1,libopus' --extra-version=0+deb13u1",
       {"built from the Debian source packages opus 1.5.2-2, svt-av1 2.3.0+dfsg (its original "
        "tarball), dav1d 1.5.1-1, ffmpeg 7:7.1.5-0+deb13u1 and linked statically with glibc "
        "2.36-9+deb12u15, zlib 1:1.2.13.dfsg-1+deb12u1 (zlib under",
        "\nSVT-AV1 2.3.0: https://gitlab.com/AOMediaCodec/SVT-AV1",
        "\nlibopus 1.5.2: https://opus-codec.org", "\ndav1d 1.5.1: https://code.videolan.org"},
       {"General Public License version 2 or later", "x264", "because", "libopus:", "SVT-AV1:"},
       "sources: opus 1.5.2-2, svt-av1 2.3.0+dfsg (its original tarball), dav1d 1.5.1-1, ffmpeg "
       "7:7.1.5-0+deb13u1\n"
       "static libraries: glibc 2.36-9+deb12u15, zlib 1:1.2.13.dfsg-1+deb12u1\n"},
  };
  for (const auto& c : cases) {
    const std::string notice = licenceNoticeFor(head + c.config + "\n" + c.extra);
    for (const auto& s : c.has) EXPECT_NE(notice.find(s), std::string::npos) << s << "\n" << notice;
    for (const auto& s : c.hasNot) EXPECT_EQ(notice.find(s), std::string::npos) << s << "\n" << notice;
    EXPECT_NE(notice.find("Inter and Jost, under the SIL Open Font License 1.1"), std::string::npos);
    EXPECT_NE(notice.find("WebKitGTK"), std::string::npos);
  }
}

} // namespace
} // namespace brevona::testing
