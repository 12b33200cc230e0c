// The bridge protocol over the WebView2 shell's channel, as the shell carries it: the page's texts
// arrive as UTF-16 and are read as UTF-8, kept by the shell or handed to the protocol; the
// protocol's answers become UTF-16 scripts for the view. Checked here: call ids, settling once,
// answers to a page that has gone, and quoting that survives both conversions.
#include "app/platform/bridge_protocol.h"
#include "app/platform/windows/webview_rules.h"
#include "app/platform/windows/win_text.h"
#include "common/win32_support.h"
#include "tests/bridge/js_literal.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace brevona::platform {
namespace {

// One settle script as the page would read it. The text is the decoded literal: the JSON answer
// when ok is true, the error message when it is false.
struct Settled {
  long long id;
  bool ok;
  std::string text;
};

// The shell's side without a view: queued functions run when drained, scripts are kept as the
// view would get them.
class Channel {
public:
  // The three functions handed to the protocol capture this and use the queue, the scripts and the
  // gate, so a Channel has to stay at the address where it was built.
  Channel()
      : protocol_(BridgeProtocol::Transport{
            [this](std::function<void()> fn) { queue_.push_back(std::move(fn)); },
            [this](const std::string& script) { scripts_.push_back(win32::widen(script)); },
            [this] { return gate_.page(); }}) {
    // Puts a first page in place under navigation number 1, so a test can post at once. The same
    // three steps in the same order bring in each later page, see newPage().
    gate_.expectOwnLoad();
    EXPECT_TRUE(gate_.allowNavigation("data:text/html;charset=utf-8;base64,", false, false, 1));
    gate_.contentLoading(1, false);
  }

  BridgeProtocol& protocol() { return protocol_; }

  // A message as the view delivers it: the sending document's address and the text.
  void post(const std::wstring& source, const std::wstring& text) {
    // The sender is checked before the text is looked at, so a message the gate refuses is neither
    // counted as a shell message nor given to the protocol.
    if (!gate_.acceptMessage(win32::narrow(source))) return;
    const std::string message = win32::narrow(text);
    // Texts meant for the shell itself stop here and are only counted; the protocol sees nothing
    // but the Bridge kind.
    if (webview::classify(message).kind != webview::ShellMessage::Kind::Bridge) {
      ++shellMessages_;
      return;
    }
    protocol_.receive(message);
  }
  void post(const std::wstring& text) { post(L"about:blank", text); }

  // Replaces the page while handlers may still hold replies for the old one. The number is raised
  // first, so the first call uses 2, and contentLoading() gets the same number that was allowed.
  void newPage() {
    gate_.expectOwnLoad();
    EXPECT_TRUE(gate_.allowNavigation("about:blank", false, false, ++navigation_));
    gate_.contentLoading(navigation_, false);
  }

  // Runs what was queued, and reads the scripts back as the page would.
  std::vector<Settled> drain() {
    // Each function leaves the queue before it runs, and the loop tests the queue again
    // afterwards, so work queued by a running function is done in the same drain.
    while (!queue_.empty()) {
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      fn();
    }
    std::vector<Settled> out;
    // The whole script must match: a whole-number id, true or false, and one quoted literal. A dot
    // does not match a line feed, so an unescaped one in the text fails the match.
    static const std::regex settle(R"(^window\.__brevona\.settle\((-?\d+),(true|false),(".*")\)$)");
    for (const std::wstring& wide : scripts_) {
      const std::string script = win32::narrow(wide);
      std::smatch m;
      // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
      // return a vector. A script that does not match is reported and then skipped.
      EXPECT_TRUE(std::regex_match(script, m, settle)) << script;
      if (m.empty()) continue;
      // The third group still has its quotes, since the reader takes a whole literal and undoes
      // the escapes.
      const std::optional<std::string> text = testing::readJsLiteral(m[3].str());
      EXPECT_TRUE(text.has_value()) << script;
      out.push_back(Settled{std::stoll(m[1].str()), m[2] == "true", text.value_or("")});
    }
    // Cleared so that the next drain returns only what was settled after this one.
    scripts_.clear();
    return out;
  }

  int shellMessages() const { return shellMessages_; }

private:
  // The protocol is declared after the gate, queue and scripts its functions use, so it is built
  // after them and destroyed before them.
  webview::PageGate gate_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::wstring> scripts_;
  BridgeProtocol protocol_;
  std::uint64_t navigation_ = 1;
  int shellMessages_ = 0;
};

// Builds a call as the page sends it, with the arguments as JSON text inside a JSON string. Thus
// [1] stays as it is, while ["x"] is sent as [\"x\"]. Only quotes and backslashes are escaped and
// the name is inserted unchanged, so pass no control characters.
std::wstring call(long long id, const std::string& name, const std::string& argsJson) {
  std::string args;
  for (const char c : argsJson) {
    if (c == '"' || c == '\\') args += '\\';
    args += c;
  }
  return win32::widen("{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\",\"args\":\"" +
                      args + "\"}");
}

TEST(WindowsChannel, EachCallIsSettledOnceUnderItsOwnId) {
  Channel channel;
  std::vector<Reply> later;
  (void)channel.protocol().bind("echo",
                                [](const std::string& args, const Reply& reply) { reply(args); });
  (void)channel.protocol().bind(
      "later", [&later](const std::string&, Reply reply) { later.push_back(std::move(reply)); });
  // This is 2^53 - 1, the largest integer JavaScript counts as safe; it must come back digit for
  // digit.
  const long long maxSafe = 9007199254740991LL;
  channel.post(call(1, "echo", "[1]"));
  channel.post(call(maxSafe, "echo", "[\"x\"]"));
  channel.post(call(7, "later", "[]"));
  channel.post(call(8, "later", "[]"));
  // Nothing has been drained yet, so this also shows that handlers run during post() and only the
  // answers wait in the queue.
  ASSERT_EQ(later.size(), 2u);
  // Answered in reverse order on purpose: the scripts must follow the order of the answers, giving
  // ids 1, maxSafe, 8, 7.
  later[1](std::string("\"second\""));
  later[0](std::unexpected(std::string("first failed")));
  later[0](std::string("\"again\"")); // a second answer to one call is dropped
  const std::vector<Settled> settled = channel.drain();
  ASSERT_EQ(settled.size(), 4u);
  EXPECT_EQ(settled[0].id, 1);
  EXPECT_EQ(settled[0].text, "[1]");
  EXPECT_EQ(settled[1].id, maxSafe);
  EXPECT_EQ(settled[1].text, "[\"x\"]");
  EXPECT_EQ(settled[2].id, 8);
  EXPECT_TRUE(settled[2].ok);
  EXPECT_EQ(settled[2].text, "\"second\"");
  EXPECT_EQ(settled[3].id, 7);
  EXPECT_FALSE(settled[3].ok);
  EXPECT_EQ(settled[3].text, "first failed");
}

TEST(WindowsChannel, MalformedAndForeignMessagesAreIgnoredUnknownNamesRejected) {
  Channel channel;
  int calls = 0;
  (void)channel.protocol().bind("f", [&calls](const std::string&, const Reply& reply) {
    ++calls;
    reply(std::string("null"));
  });
  // Besides the texts that are no JSON object, each entry spoils one field: a fractional id, an id
  // as a string, no args, args as an array instead of a string, no name.
  const std::vector<std::wstring> ignored = {L"",
                                             L"not json",
                                             L"[1,2]",
                                             L"{\"id\":1.5,\"name\":\"f\",\"args\":\"[]\"}",
                                             L"{\"id\":\"1\",\"name\":\"f\",\"args\":\"[]\"}",
                                             L"{\"id\":2,\"name\":\"f\"}",
                                             L"{\"id\":3,\"name\":\"f\",\"args\":[]}",
                                             L"{\"id\":4,\"args\":\"[]\"}"};
  for (const std::wstring& text : ignored)
    channel.post(text);
  // The call itself is well formed, so only the sender's address can be the reason it is dropped.
  channel.post(L"https://example.com/", call(5, "f", "[]")); // another document
  channel.post(L"brevona-shell:drop:0");                     // the shell's own
  channel.post(L"brevona-shell:drag-over");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(channel.shellMessages(), 2);
  EXPECT_TRUE(channel.drain().empty());

  // Unlike the messages above, this one has a usable id, so the page gets a rejection under it.
  channel.post(call(6, "missing", "[]"));
  const std::vector<Settled> settled = channel.drain();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].id, 6);
  EXPECT_FALSE(settled[0].ok);
  EXPECT_EQ(settled[0].text, "unknown function");
}

TEST(WindowsChannel, AnswersForAPageThatHasGoneAreDropped) {
  Channel channel;
  std::vector<Reply> later;
  (void)channel.protocol().bind(
      "later", [&later](const std::string&, Reply reply) { later.push_back(std::move(reply)); });
  channel.post(call(1, "later", "[]"));
  channel.newPage();
  // The new page reuses id 1, so the id cannot tell the two calls apart; the text of the one
  // settled answer shows which came through.
  channel.post(call(1, "later", "[]"));
  ASSERT_EQ(later.size(), 2u);
  later[0](std::string("\"old\""));
  later[1](std::string("\"new\""));
  const std::vector<Settled> settled = channel.drain();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].text, "\"new\"");
}

TEST(WindowsChannel, TextsArriveUnchangedThroughBothConversions) {
  Channel channel;
  // The handler reads this variable by reference, so each round sets it before posting. Failure
  // texts are used because they are free text and need not be JSON.
  std::string answer;
  (void)channel.protocol().bind("fail", [&answer](const std::string&, const Reply& reply) {
    reply(std::unexpected(answer));
  });
  const std::vector<std::string> texts = {
      "plain",
      "quote \" and backslash \\ and \\\" both",
      "line\nfeed\r\ntab\t",
      "Grüße – 24,5 MB × 2 … 日本語",
      "separator \u2028 and \u2029",
      "beyond the first plane: \U0001F3AC",
      "control \x01 and \x7f",
      "</script><script>alert(1)</script>",
  };
  for (const std::string& text : texts) {
    answer = text;
    channel.post(call(1, "fail", "[]"));
    const std::vector<Settled> settled = channel.drain();
    ASSERT_EQ(settled.size(), 1u) << text;
    EXPECT_EQ(settled[0].text, text);
  }
  // A byte that is not UTF-8 reaches the page as its own code unit, not as a broken script.
  answer = "bad \xff byte";
  channel.post(call(2, "fail", "[]"));
  const std::vector<Settled> settled = channel.drain();
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].text, "bad \u00ff byte");
}

TEST(WindowsChannel, TheConversionsKeepEveryPlaneReplaceWhatIsBrokenAndGivePathsInTheProgramsForm) {
  const std::string text = "a Grüße 日本 \U0001F3AC";
  EXPECT_EQ(win32::narrow(win32::widen(text)), text);
  // Two units because wchar_t has 16 bits on Windows: U+1F3AC becomes the surrogate pair D83C
  // DFAC.
  EXPECT_EQ(win32::widen("\U0001F3AC").size(), 2u);
  EXPECT_EQ(win32::widen("a\xff"), L"a\uFFFD");
  // Half a surrogate pair has no UTF-8 form, so it becomes U+FFFD, whose bytes are EF BF BD.
  EXPECT_EQ(win32::narrow(std::wstring(L"a") + wchar_t(0xD800)), "a\xEF\xBF\xBD");
  // What the dialog and a drop give becomes the program's form of the path.
  EXPECT_EQ(win32::programPath(L"C:\\Users\\Zoë\\clip.mp4"), "C:/Users/Zoë/clip.mp4");
  // The long-path prefix for network shares is removed and the two leading slashes of the share
  // are put back.
  EXPECT_EQ(win32::programPath(L"\\\\?\\UNC\\nas\\v\\a.mp4"), "//nas/v/a.mp4");
}

TEST(WindowsDesktop, TheDialogFilterAndExplorersCommandLine) {
  // Name and pattern alternate, each ended by a null, and one more null ends the list. The nulls
  // are added one by one because a wstring made from a plain literal stops at the first null.
  const std::wstring expected =
      std::wstring(L"Videos") + L'\0' +
      L"*.mp4;*.mov;*.m4v;*.avi;*.mkv;*.mts;*.m2ts;*.mpg;*.mpeg;*.wmv;*.3gp;*.webm;*.mxf;*.dv" +
      L'\0' + L"Alle Dateien" + L'\0' + L"*.*" + L'\0' + L'\0';
  EXPECT_EQ(win::openFileFilter(L"Alle Dateien"), expected);

  // The slashes become backslashes, and the quotes keep a path with spaces in one piece.
  EXPECT_EQ(win::explorerCommandLine(L"C:/Users/Zoë/My Videos/clip (25MB).mp4"),
            L"explorer.exe /select,\"C:\\Users\\Zoë\\My Videos\\clip (25MB).mp4\"");
  EXPECT_EQ(win::explorerCommandLine(L""), L"");
  EXPECT_EQ(win::explorerCommandLine(L"C:\\a\"b.mp4"), L"") << "a quote would end the path";
  // A path with a control character such as a line feed gives an empty command line, as the empty
  // path and the quote do.
  EXPECT_EQ(win::explorerCommandLine(L"C:\\a\nb.mp4"), L"");
}

TEST(WindowsDesktop, SystemLibrariesComeFromTheSystemFolder) {
  HMODULE user32 = win::systemLibrary(L"user32.dll");
  ASSERT_NE(user32, nullptr);
  EXPECT_EQ(win::systemLibrary(L"user32.dll"), user32) << "loaded once";
  // The pointer is only compared with null and not called, so the generic FARPROC type is enough.
  EXPECT_NE(win::systemFunction<FARPROC>(L"user32.dll", "MessageBoxW"), nullptr);
  EXPECT_EQ(win::systemLibrary(L"brevona-no-such-library.dll"), nullptr);
}

} // namespace
} // namespace brevona::platform
