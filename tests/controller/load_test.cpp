#include "app/bridge.h"
#include "app/controller.h"
#include "tests/bridge/js_literal.h"
#include "tests/controller/fixture.h"

#include <gtest/gtest.h>

namespace brevona::testing {
namespace {

constexpr const char* kLoaded = "window._onLoaded&&window._onLoaded(";

class Load : public ControllerTest {
protected:
  std::vector<std::string> replies() const { return window.scriptsStartingWith(kLoaded); }
  std::string firstLine() { return app->describe(0, false).text.substr(0, 24); }
};

TEST_F(Load, OnlyTheLatestPathIsKeptEvenWhenAnEarlierOneEndsLast) {
  const std::string a = addSource("a.mp4", probeReport(50 * 1048576, 640, 360));
  const std::string b = addSource("b.mp4", probeReport(50 * 1048576, 1280, 720));
  writeFile(a + ".hold", "");
  app->load(a);
  app->load(b);
  ASSERT_TRUE(window.pumpUntil([&] { return replies().size() == 1; }));
  EXPECT_EQ(firstLine(), "Original: 1280×720, 30 ");

  writeFile(a + ".release", "");
  ASSERT_TRUE(window.pumpUntil([&] { return replies().size() == 2; }));
  EXPECT_EQ(replies(), std::vector<std::string>(2, loadedScript(std::nullopt)));
  EXPECT_EQ(firstLine(), "Original: 1280×720, 30 ");
}

TEST_F(Load, AFailureClearsTheAnalysisAndAStartIsRefused) {
  app->load(addSource("good.mp4", probeReport(50 * 1048576)));
  ASSERT_TRUE(window.pumpUntil([&] { return replies().size() == 1; }));
  app->load(joinPath(root, "missing.mp4"));
  EXPECT_EQ(app->describe(10, false).text, "") << "no analysis while the new one runs";
  ASSERT_TRUE(window.pumpUntil([&] { return replies().size() == 2; }));
  EXPECT_TRUE(replies().back().starts_with(std::string(kLoaded) +
                                           R"({"error":"This file cannot be used: )"));
  EXPECT_FALSE(app->describe(10, false).canStart);
  app->start(10, false, "");
  window.pump();
  EXPECT_EQ(window.scripts.back(), R"(onFinished(false,"",false))");
}

TEST_F(Load, HostileFileNamesReachThePageOnlyAsLiterals) {
  const std::string names[] = {
      "say \"hi\".mp4", "</script><script>alert(1)</script>.mp4", "line\nfeed.mp4",
      "\xe2\x80\xae" "4pm.exe", "rtl\xe2\x80\x8fmark\xe2\x80\xa8.mov", "back\\slash'.mp4"};
  for (const auto& name : names) {
    window.scripts.clear();
    const std::string path = joinPath(root, name); // no report: the analyser fails naming it
    calls.choice = platform::FileChoice{path, path, name};
    const auto chosen = app->choose();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->name, name);
    app->load(chosen->path);
    ASSERT_TRUE(window.pumpUntil([&] { return !window.scripts.empty(); }));
    const std::string& script = window.scripts.back();
    const std::string head = std::string(kLoaded) + "{\"error\":";
    ASSERT_TRUE(script.starts_with(head) && script.ends_with("})")) << script;
    const auto text = readJsLiteral(script.substr(head.size(), script.size() - head.size() - 2));
    ASSERT_TRUE(text.has_value()) << script;
    const std::string tail = name.substr(name.rfind('\n') == std::string::npos ? 0 : name.rfind('\n') + 1);
    EXPECT_NE(text->find(tail + ": Invalid data found"), std::string::npos) << *text;
    for (unsigned char c : script) EXPECT_GE(c, 0x20) << "a raw control character in " << script;
    for (const char* raw : {"\xe2\x80\xae", "\xe2\x80\x8f", "\xe2\x80\xa8"})
      EXPECT_EQ(script.find(raw), std::string::npos) << script;
  }
}

TEST_F(Load, ANameThatIsNotUtf8IsAnalysedAsTheSystemSpellsIt) {
  const std::string raw = addSource("caf\xe9.mp4", probeReport(50 * 1048576));
  const std::string utf8 = joinPath(root, "caf\xef\xbf\xbd.mp4");
  calls.choice = platform::FileChoice{raw, utf8, "caf\xef\xbf\xbd.mp4"};
  const auto chosen = app->choose();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->path, utf8);
  app->load(chosen->path);
  ASSERT_TRUE(window.pumpUntil([&] { return replies().size() == 1; }));
  EXPECT_EQ(replies().back(), loadedScript(std::nullopt));
  EXPECT_TRUE(app->describe(10, false).canStart);
  {
    std::lock_guard lock(app->mu);
    EXPECT_EQ(app->src, raw);
  }
  // Any other text is taken as it is.
  app->load(joinPath(root, "café.mp4"));
  ASSERT_TRUE(window.pumpUntil([&] { return replies().size() == 2; }));
  EXPECT_NE(replies().back(), loadedScript(std::nullopt));
}

} // namespace
} // namespace brevona::testing
