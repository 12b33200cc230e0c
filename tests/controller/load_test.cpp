#include "app/controller.h"
#include "app/host_scripts.h"
#include "common/script_literal.h"
#include "tests/bridge/js_literal.h"
#include "tests/controller/fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace brevona::testing {
namespace {

class Load : public ControllerTest {
protected:
  std::vector<std::string> replies() const { return loadReplies; }
  // 24 bytes reach just past the frame rate: "Original: 1280×720, 30 " has 23 characters, and ×
  // takes two bytes in UTF-8.
  std::string firstLine() { return app->describe(0, false).text.substr(0, 24); }
};

TEST_F(Load, OnlyTheLatestPathIsKeptEvenWhenAnEarlierOneEndsLast) {
  const std::string a = addSource("a.mp4", probeReport(50 * 1048576, 640, 360));
  const std::string b = addSource("b.mp4", probeReport(50 * 1048576, 1280, 720));
  writeFile(a + ".hold", "");
  load(a);
  load(b);
  ASSERT_TRUE(window.pumpUntil([&] { return replies().size() == 1; }));
  EXPECT_EQ(firstLine(), "Original: 1280×720, 30 ");

  writeFile(a + ".release", "");
  ASSERT_TRUE(window.pumpUntil([&] { return replies().size() == 2; }));
  // The overtaken load is answered like the other one, so the page's call does not stay open, but
  // its result must not replace the kept analysis.
  EXPECT_EQ(replies(), std::vector<std::string>(2, loadedReply(std::nullopt)));
  EXPECT_EQ(firstLine(), "Original: 1280×720, 30 ");
}

TEST_F(Load, AFailureClearsTheAnalysisAndAStartIsRefused) {
  load(addSource("good.mp4", probeReport(50 * 1048576)));
  ASSERT_TRUE(window.pumpUntil([&] { return replies().size() == 1; }));
  load(joinPath(root, "missing.mp4"));
  // Read before the window is pumped again: the old analysis goes when the new load begins, not
  // when it fails.
  EXPECT_EQ(app->describe(10, false).text, "") << "no analysis while the new one runs";
  ASSERT_TRUE(window.pumpUntil([&] { return replies().size() == 2; }));
  EXPECT_TRUE(replies().back().starts_with(R"({"error":"This file cannot be used: )"));
  EXPECT_FALSE(app->describe(10, false).canStart);
  // A refused start still reports an end to the page, so it does not wait for a job that never
  // began.
  app->start(10, false, "");
  window.pump();
  EXPECT_EQ(window.scripts.back(), R"(onFinished(false,"",false))");
}

TEST_F(Load, HostileFileNamesReachThePageOnlyAsLiterals) {
  // Each name holds something that could break out of a literal or mislead the eye: quotes, a
  // closing script tag, a line feed, a backslash, or an invisible direction or line separator
  // character.
  const std::string names[] = {
      "say \"hi\".mp4", "</script><script>alert(1)</script>.mp4", "line\nfeed.mp4",
      "\u202e4pm.exe",  "rtl\xe2\x80\x8fmark\xe2\x80\xa8.mov",    "back\\slash'.mp4"};
  for (const auto& name : names) {
    loadReplies.clear();
    const std::string path = joinPath(root, name); // no report: the analyser fails naming it
    calls.choice = platform::FileChoice{path, path, name};
    const auto chosen = app->choose();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->name, name);
    load(chosen->path);
    ASSERT_TRUE(window.pumpUntil([&] { return !loadReplies.empty(); }));
    // The reply travels as JSON inside the script literal that settles the page's call.
    const std::string script = "settle(1,true," + Q(loadReplies.back()) + ")";
    const std::string head = "settle(1,true,";
    // Cuts off the head and the closing parenthesis, which leaves the literal alone. Reading it
    // back shows that escaping lost nothing.
    const auto json = readJsLiteral(script.substr(head.size(), script.size() - head.size() - 1));
    ASSERT_TRUE(json.has_value()) << script;
    const auto reply = nlohmann::json::parse(*json, nullptr, false);
    ASSERT_TRUE(reply.is_object() && reply.contains("error")) << *json;
    const auto text = std::optional<std::string>(reply["error"].get<std::string>());
    // The error keeps only what follows the last line feed of the name: for "line\nfeed.mp4" the
    // tail is "feed.mp4". A name without one is expected whole.
    const std::string tail =
        name.substr(name.rfind('\n') == std::string::npos ? 0 : name.rfind('\n') + 1);
    EXPECT_NE(text->find(tail + ": Invalid data found"), std::string::npos) << *text;
    // The type must be unsigned: as a signed char, the bytes of UTF-8 text from 0x80 up would be
    // negative and fail the comparison.
    for (unsigned char c : script)
      EXPECT_GE(c, 0x20) << "a raw control character in " << script;
    for (const char* raw : {"\xe2\x80\xae", "\xe2\x80\x8f", "\xe2\x80\xa8"})
      EXPECT_EQ(script.find(raw), std::string::npos) << script;
  }
}

TEST_F(Load, ANameThatIsNotUtf8IsAnalysedAsTheSystemSpellsIt) {
  // A lone 0xe9 is not valid UTF-8, so the page's form carries U+FFFD in its place. That form
  // names no file on disk, so the load succeeds only if the host turns it back into the raw path.
  const std::string raw = addSource("caf\xe9.mp4", probeReport(50 * 1048576));
  const std::string utf8 = joinPath(root, "caf\xef\xbf\xbd.mp4");
  calls.choice = platform::FileChoice{raw, utf8, "caf\xef\xbf\xbd.mp4"};
  const auto chosen = app->choose();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->path, utf8);
  load(chosen->path);
  ASSERT_TRUE(window.pumpUntil([&] { return replies().size() == 1; }));
  EXPECT_EQ(replies().back(), loadedReply(std::nullopt));
  EXPECT_TRUE(app->describe(10, false).canStart);
  {
    // src is shared with the controller's own work and is read under its mutex.
    std::lock_guard lock(app->mu);
    EXPECT_EQ(app->src, raw);
  }
  // Any other text is taken as it is.
  load(joinPath(root, "café.mp4"));
  ASSERT_TRUE(window.pumpUntil([&] { return replies().size() == 2; }));
  EXPECT_NE(replies().back(), loadedReply(std::nullopt));
}

} // namespace
} // namespace brevona::testing
