// After a language change the page shows the last outcome again: setLang answers with it in the
// new language.
#include "app/bridge.h"
#include "app/controller.h"
#include "i18n/catalog.h"
#include "tests/controller/fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace brevona::testing {
namespace {

using namespace std::chrono_literals;

class SayAgain : public ControllerTest {
protected:
  void SetUp() override {
    ControllerTest::SetUp();
    app->now = [] { return App::Clock::time_point{}; };
    bindPageFunctions(window, *app);
  }
  void TearDown() override {
    SetLang("en");
    ControllerTest::TearDown();
  }
  // Runs one job that ends with `outcome`, in English, and waits for its end.
  void runJob(Expected<Result> outcome) {
    app->compress = [outcome](const Tools&, const Context&, const std::string&, Options, LogSink&,
                              const ProgressFn&) { return outcome; };
    setInfo(MediaInfo{});
    app->start(25, false, "");
    ASSERT_TRUE(app->waitIdle(30s));
  }
  nlohmann::json setLang(const std::string& code) {
    std::optional<platform::BoundResult> got;
    window.bound.at("ss_setLang")(nlohmann::json::array({code}).dump(),
                                  [&](platform::BoundResult r) { got = std::move(r); });
    EXPECT_TRUE(got && got->has_value());
    return got && got->has_value() ? nlohmann::json::parse(**got) : nlohmann::json();
  }
};

Result saved() {
  Result r;
  r.Path = "/videos/clip_Brevona_25MB.mp4";
  r.Size = 25491000; // 24.31 MB
  r.Plan.OutW = 1280;
  r.Plan.OutH = 720;
  return r;
}

TEST_F(SayAgain, TheLastOutcomeInTheNewLanguage) {
  struct Case {
    const char* name;
    Expected<Result> outcome;
    nlohmann::json german; // setLang("de")'s answer
  };
  const Case cases[] = {
      {"success",
       saved(),
       {{"message", "Fertig in 0:00: clip_Brevona_25MB.mp4 – 24,31 MB, 1280×720."},
        {"size", "24,31 MB"}}},
      {"cancelled",
       std::unexpected(errCancelled()),
       {{"message", "Abgebrochen. Es wurde nichts gespeichert."}, {"size", ""}}},
      {"already small",
       std::unexpected(errAlreadySmall()),
       {{"message", "Dieses Video passt bereits in das Limit. Nichts zu tun."}, {"size", ""}}},
      // Its reason was put in words in the language of its time; the page keeps the line.
      {"failure", std::unexpected(makeError("the engine failed")), nullptr},
  };
  for (const auto& c : cases) {
    SetLang("en");
    runJob(c.outcome);
    EXPECT_EQ(setLang("de"), c.german) << c.name;
    const nlohmann::json english = setLang("en");
    if (c.german.is_null()) {
      EXPECT_TRUE(english.is_null()) << c.name;
    } else {
      EXPECT_EQ(english["size"], c.outcome ? "24.31 MB" : "") << c.name;
    }
  }
}

TEST_F(SayAgain, TheNoticeOfWhereTheResultLiesKeepsTheSize) {
  runJob(saved());
  calls.noFileManager = true;
  app->showResult();
  window.pump();
  EXPECT_EQ(setLang("de"),
            (nlohmann::json{
                {"message", "Das Ergebnis ist hier gespeichert: /videos/clip_Brevona_25MB.mp4"},
                {"size", "24,31 MB"}}));
}

} // namespace
} // namespace brevona::testing
