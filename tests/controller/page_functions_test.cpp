/*
 * Calls the functions bound for the page as the page would, by name with a JSON array of
 * arguments, and checks the JSON answer or the error. The fixture creates the window and the
 * controller, SetUp binds the functions to them, and call() finds one in window.bound and hands
 * back its answer. What a call causes is read elsewhere: scripts for the page from window.scripts
 * after a pump, and dialogs or opened addresses from the fixture's calls record.
 */
#include "app/bridge.h"
#include "app/controller.h"
#include "app/licence_notice.h"
#include "i18n/catalog.h"
#include "i18n/product.h"
#include "tests/controller/fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace brevona::testing {
namespace {

class PageFunctions : public ControllerTest {
protected:
  // The base must run first, because the binding needs its window and controller.
  void SetUp() override {
    ControllerTest::SetUp();
    bindPageFunctions(window, *app);
  }
  void TearDown() override {
    // The language outlives the test object, so a language set here would reach the next test.
    SetLang("en");
    ControllerTest::TearDown();
  }
  // Only for functions that answer before they return: the callback writes into a local variable.
  // An unknown name throws from at(). Comparing the result with a string also checks that it is no
  // error.
  std::expected<std::string, std::string> call(const std::string& name, const std::string& args) {
    std::optional<platform::BoundResult> got;
    window.bound.at(name)(args, [&](platform::BoundResult r) { got = std::move(r); });
    if (!got) return std::unexpected(std::string("no answer yet"));
    return *got;
  }
};

TEST_F(PageFunctions, NineBoundInOrder) {
  const std::vector<std::string> want = {"ss_setLang",    "ss_choose",  "ss_load",
                                         "ss_describe",   "ss_start",   "ss_cancel",
                                         "ss_showResult", "ss_openWeb", "ss_about"};
  EXPECT_EQ(window.boundNames, want);
}

TEST_F(PageFunctions, WrongCallsAreRejectedAndTheHostGoesOn) {
  struct Case {
    const char* name;
    const char* args;
  };
  // The calls have too few or too many arguments, a wrong type or no valid JSON. Types are not
  // converted: "25" in quotes is no number.
  const Case bad[] = {
      {"ss_describe", "[25]"},
      {"ss_describe", "[25,true,1]"},
      {"ss_describe", R"(["25",true])"},
      {"ss_start", "[25,true]"},
      {"ss_start", "[25,\"yes\",\"\"]"},
      {"ss_setLang", "[]"},
      {"ss_load", "[null]"},
      {"ss_cancel", "[1]"},
      {"ss_about", "not json"},
  };
  for (const auto& c : bad)
    EXPECT_FALSE(call(c.name, c.args).has_value()) << c.name << c.args;
  // Asserted first, because error() may be read only when there is no value.
  ASSERT_FALSE(call("ss_describe", "[25]").has_value());
  EXPECT_EQ(call("ss_describe", "[25]").error(), "function arguments mismatch");
  EXPECT_TRUE(window.scripts.empty()) << "a rejected start must not reach the controller";
  EXPECT_EQ(call("ss_describe", "[25,true]"), R"({"canStart":false,"text":""})");
  EXPECT_EQ(call("ss_start", R"([25,true,""])"), "null");
  window.pump();
  // The pump would also bring out anything that a rejected start had queued, so the single script
  // comes from the valid call alone.
  EXPECT_EQ(window.scripts, std::vector<std::string>{R"(onFinished(false,"",false))"});
}

TEST_F(PageFunctions, ChooseSpeaksTheDialogsLanguage) {
  EXPECT_EQ(call("ss_choose", "[]"), "null") << "a cancelled dialog";
  EXPECT_EQ(call("ss_setLang", R"(["de"])"), "null");
  EXPECT_EQ(curLang(), "de");
  calls.choice = platform::FileChoice{"/v/a\"b.mp4", "/v/a\"b.mp4", "a\"b.mp4"};
  const auto reply = call("ss_choose", "[]");
  ASSERT_TRUE(reply.has_value());
  // Compared as parsed JSON, so the order of the keys does not matter.
  EXPECT_EQ(nlohmann::json::parse(*reply),
            (nlohmann::json{{"path", "/v/a\"b.mp4"}, {"name", "a\"b.mp4"}}));
  ASSERT_TRUE(call("ss_setLang", R"(["fr"])").has_value());
  ASSERT_TRUE(call("ss_choose", "[]").has_value());
  // Each call records the title and the file filter. French is expected to give the English pair,
  // while German has its own.
  const std::vector<std::string> want = {"Choose a video", "All files",      "Video auswählen",
                                         "Alle Dateien",   "Choose a video", "All files"};
  EXPECT_EQ(calls.chooserTitles, want);
}

TEST_F(PageFunctions, OpenWebOpensTheMakersAddress) {
  EXPECT_EQ(call("ss_openWeb", "[]"), "null");
  EXPECT_EQ(calls.opened, std::vector<std::string>{std::string(makerWeb())});
  // With no result saved, the call is still answered, but nothing is shown.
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
    // The notice follows an empty line and is the same in each language tried, as it is compared
    // with the untranslated text.
    EXPECT_TRUE(text.ends_with("\n\n" + licenceNotice())) << lang;
    // Nothing is counted or sent: the box must not say otherwise.
    for (const char* untrue : {"anonym", "Windows", "+1"})
      EXPECT_EQ(text.find(untrue), std::string::npos) << lang << ": " << untrue;
  }
}

} // namespace
} // namespace brevona::testing
