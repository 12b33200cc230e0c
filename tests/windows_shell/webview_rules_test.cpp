// The WebView2 shell's rules that need no web view: which messages the shell keeps, which loads
// it lets through and which messages it answers, what a drop means, which addresses it opens.
#include "app/platform/windows/webview_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevona::platform::webview {
namespace {

using Kind = ShellMessage::Kind;

// The tests hand plain strings and numbers to the shell's rule functions and compare the answers,
// mostly from tables whose text is printed on failure. Classifying messages, sorting dropped paths
// and checking addresses depend on the input alone. The page gate keeps state, so there the order
// of calls matters: a load is announced, then allowed under an id, and becomes the current page
// once content loads under that same id. Messages are accepted only while there is such a page.
TEST(ShellMessages, OnlyTheShellsOwnTextsAreKeptTheRestGoesToTheBridge) {
  struct Case {
    std::string text;
    Kind kind;
    // How many dropped items the message says were not files.
    std::size_t other;
  };
  // Texts must match exactly: a capital letter or a trailing blank sends the message to the
  // bridge. A count that is not wholly a number becomes 1, so "2x" is not read as 2 and the drop
  // is still reported.
  const std::vector<Case> cases = {
      {"brevona-shell:drag-over", Kind::DragOver, 0},
      {"brevona-shell:drag-leave", Kind::DragLeave, 0},
      {"brevona-shell:drop:0", Kind::Drop, 0},
      {"brevona-shell:drop:3", Kind::Drop, 3},
      // Something was dropped, but what it was cannot be read: not a local file.
      {"brevona-shell:drop:", Kind::Drop, 1},
      {"brevona-shell:drop:x", Kind::Drop, 1},
      {"brevona-shell:drop:2x", Kind::Drop, 1},
      {"brevona-shell:drop:-1", Kind::Drop, 1},
      {R"({"id":1,"name":"ss_choose","args":"[]"})", Kind::Bridge, 0},
      {"Brevona-shell:drag-over", Kind::Bridge, 0},
      {"brevona-shell:drag-over ", Kind::Bridge, 0},
      {"", Kind::Bridge, 0},
  };
  for (const Case& c : cases) {
    const ShellMessage m = classify(c.text);
    EXPECT_EQ(m.kind, c.kind) << c.text;
    EXPECT_EQ(m.otherItems, c.other) << c.text;
  }
}

TEST(Drops, NetworkPathsAndOtherItemsAreNotLocalFilesKeepTheirOrder) {
  struct Case {
    std::string path;
    bool network;
  };
  // Two leading separators mean a server, except in the "\\?\" and "\\.\" prefixes, which can lead
  // to a local drive. After "\\?\" the word UNC, in either case, leads back to a server, but only
  // as a whole component: "UNCfolder" is a plain name.
  const std::vector<Case> cases = {
      {R"(C:\Videos\a.mp4)", false},           {"C:/Videos/a.mp4", false},
      {R"(\\?\C:\very\long\a.mp4)", false},    {R"(\\.\C:\a.mp4)", false},
      {R"(\\server\share\a.mp4)", true},       {"//server/share/a.mp4", true},
      {R"(\\?\UNC\server\share\a.mp4)", true}, {R"(\\?\unc\server\share\a.mp4)", true},
      {R"(\\?\UNCfolder\a.mp4)", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isNetworkPath(c.path), c.network) << c.path;

  // The last argument counts items that came without a path. Of the four paths, the first and the
  // last remain in that order, and the total of the others is 2 + 1 + 1 = 4.
  const Drop drop = dropFromPaths(
      {R"(D:\Filme\Grüße aus Köln.mov)", R"(\\nas\videos\b.mp4)", "", R"(C:\a.mp4)"}, 2);
  ASSERT_EQ(drop.files.size(), 2u);
  EXPECT_EQ(drop.files[0].path, R"(D:\Filme\Grüße aus Köln.mov)");
  EXPECT_EQ(drop.files[0].utf8Path, drop.files[0].path);
  EXPECT_EQ(drop.files[0].utf8Name, "Grüße aus Köln.mov");
  EXPECT_EQ(drop.files[1].utf8Name, "a.mp4");
  EXPECT_EQ(drop.notLocal, 4u); // the two other items, the network path and the empty one
}

// A trailing separator is passed over, so a folder path gives the folder's name and not an empty
// one.
TEST(Paths, TheLastComponentTakesEitherSeparator) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(C:\Videos\clip.mp4)", "clip.mp4"},
      {"C:/Videos/clip.mp4", "clip.mp4"},
      {R"(C:\Videos/mixed\clip.mp4)", "clip.mp4"},
      {R"(C:\Videos\)", "Videos"},
      {"clip.mp4", "clip.mp4"},
      {R"(\\?\C:\a\b.mkv)", "b.mkv"}};
  for (const auto& [path, name] : cases)
    EXPECT_EQ(lastComponent(path), name) << path;
}

TEST(PageGate, OnlyTheLoadThatWasAskedForGoesThrough) {
  PageGate gate;
  const std::string data = "data:text/html;charset=utf-8;base64,PGh0bWw+";
  EXPECT_FALSE(gate.allowNavigation(data, false, false, 1)) << "nothing was asked for";
  // Allows one load. The refused attempts 2 to 5 do not use it up, as attempt 6 shows.
  gate.expectOwnLoad();
  EXPECT_FALSE(gate.allowNavigation("https://example.com/", false, false, 2));
  EXPECT_FALSE(gate.allowNavigation("file:///C:/Users/a/clip.mp4", false, false, 3));
  EXPECT_FALSE(gate.allowNavigation(data, true, false, 4)) << "a link the user followed";
  EXPECT_FALSE(gate.allowNavigation(data, false, true, 5)) << "a redirect";
  EXPECT_EQ(gate.page(), 0u);
  EXPECT_TRUE(gate.allowNavigation(data, false, false, 6));
  // Load 6 has spent the permission, so even the same address is refused now.
  EXPECT_FALSE(gate.allowNavigation(data, false, false, 7)) << "a reload of the page";
  EXPECT_EQ(gate.page(), 0u) << "nothing shown yet";
  EXPECT_FALSE(gate.acceptMessage("about:blank"));
  // Being allowed is not enough: the page number stays 0, and messages are refused, until content
  // loads under the allowed id.
  gate.contentLoading(6, false);
  const std::uint64_t first = gate.page();
  // The number's value is left open. It need only differ from 0, which stands for no page, and
  // from that of the next page.
  EXPECT_NE(first, 0u);
  EXPECT_TRUE(gate.acceptMessage("about:blank"));
  EXPECT_TRUE(gate.acceptMessage(data));
  EXPECT_FALSE(gate.acceptMessage("https://example.com/"));
  EXPECT_FALSE(gate.acceptMessage(""));

  // The next own load is another page: answers for the first go nowhere.
  gate.expectOwnLoad();
  EXPECT_TRUE(gate.allowNavigation("about:blank", false, false, 8));
  gate.contentLoading(8, false);
  EXPECT_NE(gate.page(), 0u);
  // A new number lets an answer meant for the first page be told from one for the second.
  EXPECT_NE(gate.page(), first);
}

// Content under an unknown id takes the current page away. Afterwards a message from "about:blank"
// is refused although the address itself would do, so the address alone never decides.
TEST(PageGate, ADocumentThatWasNotLetThroughShowsNoPageOfOurs) {
  PageGate gate;
  gate.expectOwnLoad();
  ASSERT_TRUE(gate.allowNavigation("about:blank", false, false, 1));
  gate.contentLoading(1, false);
  ASSERT_NE(gate.page(), 0u);
  gate.contentLoading(2, false); // a document the shell never allowed
  EXPECT_EQ(gate.page(), 0u);
  EXPECT_FALSE(gate.acceptMessage("about:blank"));

  // A fresh gate, so that the 0 below comes from the failed load and not from the steps above.
  PageGate failed;
  failed.expectOwnLoad();
  ASSERT_TRUE(failed.allowNavigation("about:blank", false, false, 1));
  // The id was allowed, but the error flag outweighs it.
  failed.contentLoading(1, true); // the runtime's error page
  EXPECT_EQ(failed.page(), 0u);
}

TEST(WebAddresses, OnlyPlainHttpsAddressesGoToTheSystem) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://brevona.example/", true},
      {"https://brevona.example/a?b=c#d", true},
      {"http://brevona.example/", false},
      {"https://", false},
      {"file:///C:/Windows/System32/calc.exe", false},
      {R"(C:\Windows\System32\calc.exe)", false},
      {"ms-settings:", false},
      {"https://a.example/ b", false},
      {"https://a.example/\"x", false},
      {"https://a.example/\n", false},
      {"HTTPS://brevona.example/", false},
  };
  for (const auto& [uri, ok] : cases)
    EXPECT_EQ(isWebAddress(uri), ok) << uri;
}

// The line break before the closing brace matters: without it, a script ending in a line comment
// would swallow the brace.
TEST(StartupScripts, RunInTheTopFrameOnlyAndTheDropScriptSpeaksTheShellsTexts) {
  const std::string guarded = topFrameOnly("window.x=1;");
  EXPECT_EQ(guarded, "if(window===window.top){\nwindow.x=1;\n}");
  const std::string drop = dropScript();
  // These texts are the ones the message rules recognise, so a change on one side alone fails
  // here. The drop text ends at its colon because the count follows it.
  for (const char* text : {"brevona-shell:drag-over", "brevona-shell:drag-leave",
                           "brevona-shell:drop:", "postMessageWithAdditionalObjects"})
    EXPECT_NE(drop.find(text), std::string::npos) << text;
  EXPECT_NE(postExpression().find("window.chrome.webview"), std::string::npos);
}

} // namespace
} // namespace brevona::platform::webview
