// The real window shell in WebKitGTK, under a virtual X server. Each test drives a page through
// bound functions; a GLib time-out closes the window so that nothing hangs.
#include "app/platform/window.h"

#include "app/platform/linux/gtk_support.h"
#include "app/platform/platform_text.h"
#include "common/script_literal.h"
#include "tests/ci_required.h"

#include <webkit2/webkit2.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace brevona::platform {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Shared limit for the window loop, the file dialog, the page load in the drop test and the wait
// for the file manager. Its type is the one g_timeout_add_seconds takes.
constexpr guint kTimeoutSeconds = 20;

std::string page(const std::string& script) {
  return "<!doctype html><html><head><meta charset=utf-8></head><body><script>" + script +
         "</script></body></html>";
}

// The last argument turns parse exceptions off, so malformed text gives a discarded value instead.
// A later at() on such a value still throws.
json decode(const std::string& argsJson) {
  return json::parse(argsJson, nullptr, false);
}

// Sets the title first and then runs `set`, so a caller can change any field, the title included.
// With the default `set`, the other fields keep the values WindowOptions starts with.
WindowOptions options(
    const std::string& title,
    const std::function<void(WindowOptions&)>& set = [](WindowOptions&) {}) {
  WindowOptions o;
  o.title = title;
  set(o);
  return o;
}

// Relies on the web view being the direct child of the top-level window. The pointer is borrowed
// and must not be used after the window is gone.
WebKitWebView* viewOf(Window& w) {
  return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w.nativeHandle())));
}

// Holds one window, its temporary folder and what its page reported. A test calls open(), binds
// its functions, calls setHtml() and then runToEnd(), and reads reports_ afterwards. GoogleTest
// builds a new fixture object for each test, so reports_ starts empty.
class WindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    // GLib replaces the X's to make a unique folder and returns an allocated string, or null on
    // failure. The string is copied into dir_ before it is freed.
    gchar* dir = g_dir_make_tmp("brevona-window-test-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    g_free(dir);
  }
  void TearDown() override {
    // The window goes before its folder, because its data directory normally lies inside dir_.
    window_.reset();
    // Let the toolkit finish destroying before the next test starts.
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
    // With an error_code, a folder that cannot be removed is left behind instead of throwing out
    // of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Takes the options by value so that gaps can be filled in here. The default data folder lies
  // under this test's own temporary folder, so no web data passes from one test to the next. The
  // returned reference is good until window_ is reset or replaced.
  Window& open(WindowOptions options = {}) {
    if (options.dataDir.empty()) options.dataDir = (dir_ / "view").string();
    if (options.title.empty()) options.title = "Brevona test";
    window_ = createWindow(options);
    // An ASSERT macro needs a function returning void, so this one throws. GoogleTest reports the
    // exception as a failure of the test.
    if (!window_) throw std::runtime_error("createWindow gave nothing");
    return *window_;
  }

  // report(...) from the page records its arguments; done() closes the window.
  void bindReportAndDone() {
    // One call from the page adds one array holding its arguments, so reports_[0].at(0) is the
    // first argument of the first call. The text "null" is JSON and settles the page's promise.
    window_->bind("report",
                  [this](const std::string& args) -> std::expected<std::string, std::string> {
                    reports_.push_back(decode(args));
                    return "null";
                  });
    // Closing the window is what makes run() return, so pages call done() after their last
    // report().
    window_->bind("done", [this](const std::string&) -> std::expected<std::string, std::string> {
      window_->destroy();
      return "null";
    });
  }

  // Runs the loop until the window closes; a time-out closes it and fails the test.
  void runToEnd() {
    timedOut_ = false;
    // The timer holds a bare pointer to this fixture, so it must not outlive the call.
    const guint timer = g_timeout_add_seconds(kTimeoutSeconds, onTimeout, this);
    window_->run();
    // A timer that fired has already removed itself through G_SOURCE_REMOVE, and GLib complains
    // when asked to remove an id it no longer knows. Only an unfired one is removed here.
    if (!timedOut_) g_source_remove(timer);
    EXPECT_FALSE(timedOut_) << "the page did not finish in time";
  }

  // GLib takes a plain C function pointer, so the function is static and gets the fixture through
  // `data`. It sets the flag before it closes the window, so runToEnd() finds it set once run()
  // returns.
  static gboolean onTimeout(gpointer data) {
    auto* self = static_cast<WindowTest*>(data);
    self->timedOut_ = true;
    self->window_->destroy();
    return G_SOURCE_REMOVE;
  }

  fs::path dir_;
  std::unique_ptr<Window> window_;
  std::vector<json> reports_;
  bool timedOut_ = false;
};

// Wraps a value as a successful result in JSON text: 3.5 becomes 3.5, while a string gets its
// quotes and escapes. The declared return type also lets short handlers do without one of their
// own.
std::expected<std::string, std::string> ok(const json& value) {
  return value.dump();
}

TEST_F(WindowTest, BoundFunctionsDecodeArgumentsAndResolveWithTheirResults) {
  Window& w = open();
  bindReportAndDone();
  w.bind("add", [](const std::string& args) {
    const json a = decode(args);
    // The sums used, 1.5 + 2 = 3.5 and -0.25 + 1000000 = 999999.75, are exact in binary, so they
    // can be compared without a tolerance.
    return ok(a.at(0).get<double>() + a.at(1).get<double>());
  });
  w.bind("greet", [](const std::string& args) {
    return ok("Hallo " + decode(args).at(0).get<std::string>());
  });
  w.bind("flip", [](const std::string& args) { return ok(!decode(args).at(0).get<bool>()); });
  w.bind("nothing",
         [](const std::string&) -> std::expected<std::string, std::string> { return ""; });
  w.bind("record", [](const std::string& args) {
    return ok(json{{"args", decode(args)}, {"canStart", true}});
  });
  w.bind("echoId", [](const std::string& args) { return ok(decode(args).at(0)); });
  // The fifty echoId calls are started before any of them is awaited, so many are open at once.
  // The final every() checks that call i got i back and not another call's answer.
  w.setHtml(page(R"JS(
    (async () => {
      const many = [];
      for (let i = 0; i < 50; i++) many.push(echoId(i));
      report([await add(1.5, 2), await add(-0.25, 1e6), await greet('Welt ü'),
              await flip(true), await flip(false), await nothing(), await record('x', 24.5, false),
              await record(), (await Promise.all(many)).every((v, i) => v === i)]);
      done();
    })();)JS"));
  runToEnd();
  ASSERT_EQ(reports_.size(), 1u);
  // The second record entry shows that a call without arguments reaches the handler as an empty
  // array, not as null.
  const json expected =
      json::array({3.5, 999999.75, "Hallo Welt ü", false, true, nullptr,
                   json{{"args", json::array({"x", 24.5, false})}, {"canStart", true}},
                   json{{"args", json::array()}, {"canStart", true}}, true});
  EXPECT_EQ(reports_[0].at(0), expected);
}

TEST_F(WindowTest, LaterAnswersFromOtherThreadsSettleTheirOwnCalls) {
  Window& w = open();
  bindReportAndDone();
  // "slow" answers from a thread of its own once both calls are in, the second call first: each
  // promise gets its own answer whatever the order.
  std::vector<std::pair<std::string, Reply>> pending;
  // Declared outside the handler so that the threads can be joined once the loop has ended.
  std::vector<std::thread> threads;
  // The first call is only stored and its handler returns without an answer. The second call finds
  // two entries and releases both.
  w.bindAsync("slow", [&](const std::string& args, Reply reply) {
    pending.emplace_back(decode(args).at(0).get<std::string>(), std::move(reply));
    if (pending.size() < 2) return;
    // Walks backwards, so the thread for B is started before the one for A. Each thread gets its
    // own copy of the name and the reply, and so does not depend on `pending`. The threads may
    // still overtake each other, which is why the test checks values and not the order of arrival.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it)
      threads.emplace_back([name = it->first, reply = it->second] { reply(ok("answer " + name)); });
  });
  w.setHtml(page(R"JS(
    (async () => {
      const order = [];
      const a = slow('A').then(v => { order.push(v); return v; });
      const b = slow('B').then(v => { order.push(v); return v; });
      report([await a, await b]);
      done();
    })();)JS"));
  runToEnd();
  // A thread may still be returning from reply() when the window closes. Destroying a std::thread
  // that was not joined would end the whole process.
  for (auto& t : threads)
    t.join();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].at(0), json::array({"answer A", "answer B"}));
}

TEST_F(WindowTest, ErrorsAndBadResultsRejectThePromise) {
  Window& w = open();
  bindReportAndDone();
  // Accepts exactly two arguments of any type, so calls with none, one or three are rejected and
  // (1, 'b') comes back as [1,"b"]. The error text reaches the page as the rejection value.
  w.bind("two", [](const std::string& args) -> std::expected<std::string, std::string> {
    const json a = decode(args);
    if (!a.is_array() || a.size() != 2) return std::unexpected("function arguments mismatch");
    return ok(a);
  });
  // If this text were pasted into a script as a call's argument, its bracket would end that call
  // and report('executed') would run next. That would leave a second entry in reports_, which the
  // size check below would catch.
  w.bind("notJson", [](const std::string&) -> std::expected<std::string, std::string> {
    return "1);report('executed'";
  });
  // An exception thrown in a handler must not escape into the toolkit's loop. The page is expected
  // to get its what() text as the rejection.
  w.bind("throws", [](const std::string&) -> std::expected<std::string, std::string> {
    throw std::runtime_error("boom");
  });
  // settle() turns both outcomes into a labelled string, so one rejection does not end the async
  // function before the other calls are made.
  w.setHtml(page(R"JS(
    const settle = p => p.then(v => 'resolved:' + JSON.stringify(v), e => 'rejected:' + e);
    (async () => {
      report([await settle(two(1)), await settle(two(1, 2, 3)), await settle(two()),
              await settle(two(1, 'b')), await settle(notJson()), await settle(throws())]);
      done();
    })();)JS"));
  runToEnd();
  ASSERT_EQ(reports_.size(), 1u); // the bad result was never run as code
  const json expected =
      json::array({"rejected:function arguments mismatch", "rejected:function arguments mismatch",
                   "rejected:function arguments mismatch", "resolved:[1,\"b\"]",
                   "rejected:invalid result", "rejected:boom"});
  EXPECT_EQ(reports_[0].at(0), expected);
}

TEST_F(WindowTest, AwkwardTextRoundTripsThroughEvalAndTheBridge) {
  // Gathers characters that can end or alter a script literal: quotes, backslash, line breaks, the
  // separators U+2028 and U+2029, a closing script tag, a template placeholder and a control
  // character. The space after \x01 matters, since the e of "end" would otherwise be read as
  // another hex digit.
  const std::string text = "quote \" backslash \\ lf \n cr \r tab \t sep \xE2\x80\xA8 \xE2\x80\xA9 "
                           "Größe × – … 日本語 🎬 </script> ${x} `tick` 'single' \x01 end";
  Window& w = open();
  bindReportAndDone();
  std::string received;
  // Keeps what the host received before sending it back, so a fault on the way in can be told from
  // one on the way out.
  w.bind("echo", [&](const std::string& args) {
    received = decode(args).at(0).get<std::string>();
    return ok(received);
  });
  // Sends the same text along the error path, where the handler passes it raw and not as JSON.
  w.bind("fail", [&](const std::string&) -> std::expected<std::string, std::string> {
    return std::unexpected(text);
  });
  w.bind("ready", [&](const std::string&) -> std::expected<std::string, std::string> {
    // The script is sent from inside a handler that the page called, so by then the page is loaded
    // and the other functions are bound. Q() turns the text into a script literal. The page
    // compares with ===, and the host compares the same strings again after the loop.
    w.eval("window.sent=" + brevona::Q(text) +
           ";"
           "(async()=>{const back=await echo(window.sent);"
           "const err=await fail().then(()=>'',e=>e);"
           "report(back, back===window.sent, err, err===window.sent);done();})();");
    return "null";
  });
  w.setHtml(page("ready();"));
  runToEnd();
  EXPECT_EQ(received, text);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], json::array({text, true, text, true}));
}

TEST_F(WindowTest, ScriptsDispatchedFromOtherThreadsAllRunInTheirOrder) {
  // Four threads with 150 scripts each make 600 entries in the page's log.
  constexpr int kThreads = 4;
  constexpr int kPerThread = 150;
  Window& w = open();
  bindReportAndDone();
  std::vector<std::thread> threads;
  // Atomic because the four threads add to it. Every increment yields a different count, so
  // exactly one thread sees 4 and queues the report.
  std::atomic<int> finished{0};
  // Has no lock, since only dispatched functions touch it and those are expected to run on the UI
  // thread. The same holds for allOnUiThread.
  std::vector<std::pair<int, int>> hostOrder;
  bool allOnUiThread = true;
  const auto uiThread = std::this_thread::get_id();
  w.bind("ready", [&](const std::string&) -> std::expected<std::string, std::string> {
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          // t and i are captured by value because the loops move on before the queued function
          // runs. The rest is captured by reference and must live until the loop has ended.
          w.dispatch([&, t, i] {
            allOnUiThread = allOnUiThread && std::this_thread::get_id() == uiThread;
            hostOrder.emplace_back(t, i);
            w.eval("window.log.push([" + std::to_string(t) + "," + std::to_string(i) + "])");
          });
        }
        // The last thread to finish queues the report behind everything the others queued.
        if (++finished == kThreads) w.dispatch([&] { w.eval("report(window.log);done();"); });
      });
    }
    return "null";
  });
  w.setHtml(page("window.log=[];ready();"));
  runToEnd();
  // The threads refer to locals of this test, so they are joined before those go out of scope.
  for (auto& t : threads)
    t.join();
  EXPECT_TRUE(allOnUiThread);
  ASSERT_EQ(reports_.size(), 1u);
  const json log = reports_[0].at(0);
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Needed before the loop below, which uses one index for both lists.
  ASSERT_EQ(hostOrder.size(), log.size());
  // Holds the next index due from each thread. An entry [2,0] passes while next[2] is 0 and raises
  // it to 1, so the next entry of thread 2 must be [2,1]. How the threads interleave is left open.
  std::vector<int> next(kThreads, 0);
  for (std::size_t k = 0; k < log.size(); ++k) {
    const int t = log[k].at(0).get<int>();
    const int i = log[k].at(1).get<int>();
    EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++) << "thread " << t;
    EXPECT_EQ(hostOrder[k], std::make_pair(t, i)); // the page saw the host's order
  }
}

// Records every policy question the view is asked, before any handler answers it.
struct PolicyLog {
  std::vector<std::pair<int, std::string>> asked; // the decision type, or kCreateAsked
  // Empty until a test sets it. It is run from idle time, not from within the signal.
  std::function<void()> onAsked;
};

// An emission hook gets the signal's raw values: the view at 0, the decision at 1 and its type at
// 2.
gboolean recordPolicy(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
  auto* log = static_cast<PolicyLog*>(data);
  auto* decision = WEBKIT_POLICY_DECISION(g_value_get_object(&values[1]));
  const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
  std::string uri;
  // A response decision is of another class and has no navigation action, so it is logged with an
  // empty address.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  }
  log->asked.emplace_back(static_cast<int>(type), uri);
  // The hook runs ahead of the signal's handlers, so the page would still be unchanged here.
  // Putting the call off to idle time lets the view get its answer first. The log must outlive the
  // queued call.
  if (log->onAsked)
    g_idle_add(
        [](gpointer d) {
          static_cast<PolicyLog*>(d)->onAsked();
          return G_SOURCE_REMOVE;
        },
        log);
  // TRUE keeps the hook installed. With FALSE, GLib would drop it after the first question.
  return TRUE;
}

// The view asks for a new view (window.open) without a policy question first.
constexpr int kCreateAsked = 100;

// Works like recordPolicy, but here the signal's argument is the navigation action itself, which
// is a boxed type and not an object.
gboolean recordCreate(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
  auto* log = static_cast<PolicyLog*>(data);
  auto* action = static_cast<WebKitNavigationAction*>(g_value_get_boxed(&values[1]));
  log->asked.emplace_back(kCreateAsked,
                          webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  if (log->onAsked)
    g_idle_add(
        [](gpointer d) {
          static_cast<PolicyLog*>(d)->onAsked();
          return G_SOURCE_REMOVE;
        },
        log);
  return TRUE;
}

TEST_F(WindowTest, NavigationsAwayFromThePageAreRefusedAndTheBridgeStays) {
  // One attempt to leave the page, with the question it must raise. Type and address both have to
  // match before the test moves on.
  struct Step {
    const char* attempt;
    int type; // what the view is asked: a WebKitPolicyDecisionType or kCreateAsked
    const char* uri;
  };
  // Includes assigning the page's own address and reloading it, as these would also replace the
  // document. The iframe comes last because it stays in the page, so only the last report
  // describes a frame.
  const std::vector<Step> steps = {
      {"location.href='https://example.invalid/'", WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION,
       "https://example.invalid/"},
      {"location.href=location.href", WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION, gtk::kPageUri},
      {"location.reload()", WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION, gtk::kPageUri},
      {"{const a=document.createElement('a');a.href='https://example.invalid/a';a.target='_blank';"
       "document.body.appendChild(a);a.click()}",
       WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, "https://example.invalid/a"},
      {"window.opened=window.open('https://example.invalid/w')", kCreateAsked,
       "https://example.invalid/w"},
      {"{const f=document.createElement('iframe');f.id='sub';f.src='https://example.invalid/f';"
       "document.body.appendChild(f)}",
       WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION, "https://example.invalid/f"},
  };
  Window& w = open();
  bindReportAndDone();
  WebKitWebView* view = viewOf(w);
  // Let scripts try to open windows, so that the shell's refusal is what is tested.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view),
                                                                TRUE);
  PolicyLog log;
  const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  // A hook applies to every view in the process, not just this one, and it points at a local. Both
  // hooks must therefore be removed before the test returns.
  const gulong hook = g_signal_add_emission_hook(signal, 0, recordPolicy, &log, nullptr);
  const guint createSignal = g_signal_lookup("create", WEBKIT_TYPE_WEB_VIEW);
  const gulong createHook =
      g_signal_add_emission_hook(createSignal, 0, recordCreate, &log, nullptr);
  std::size_t step = 0;
  // True from the moment an attempt is sent until its matching question is seen. Questions at
  // other times, or about other addresses, do not trigger a probe.
  bool waiting = false;
  std::vector<std::string> uris;
  // Reports six values: the page's mark, its address, whether report is still a function, whether
  // no window was opened, and the frame's address and its view of report. The last two are empty
  // strings while there is no frame.
  const auto probe =
      "{const f=document.getElementById('sub');"
      "report(window.mark, location.href, typeof window.report, window.opened===undefined"
      "||window.opened===null, f?String(f.contentWindow.location.href):'',"
      "f?typeof f.contentWindow.report:'');}";
  // The steps form a chain: the attempt raises a question, onAsked sends the probe, the probe
  // calls report(), and that handler raises `step` and comes back here. After the last step it
  // closes the window.
  const auto attemptNext = [&] {
    if (step == steps.size()) {
      w.eval("done()");
      return;
    }
    waiting = true;
    w.eval(steps[step].attempt);
  };
  log.onAsked = [&] {
    // Looks at the newest question only. The `waiting` test comes first in the condition and keeps
    // steps[step] from being read once the steps are used up.
    const auto& last = log.asked.back();
    if (!waiting || last.first != steps[step].type || last.second != steps[step].uri) return;
    waiting = false;
    w.eval(probe); // the view has answered the question by now; see what the page is
  };
  w.bind("ready", [&](const std::string&) -> std::expected<std::string, std::string> {
    attemptNext();
    return "null";
  });
  // Takes the place of the handler from bindReportAndDone(), because it must also note the view's
  // own idea of its address and start the next attempt.
  w.bind("report", [&](const std::string& args) -> std::expected<std::string, std::string> {
    reports_.push_back(decode(args));
    const char* uri = webkit_web_view_get_uri(view);
    uris.emplace_back(uri != nullptr ? uri : "");
    ++step;
    attemptNext();
    return "null";
  });
  // A reloaded document would run this script again and draw a different random mark, so an
  // unchanged mark shows that the document was kept.
  w.setHtml(page("window.mark=Math.random().toString();ready();"));
  runToEnd();
  g_signal_remove_emission_hook(signal, hook);
  g_signal_remove_emission_hook(createSignal, createHook);

  ASSERT_EQ(reports_.size(), steps.size());
  const json mark = reports_[0].at(0);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].attempt);
    const json& r = reports_[i];
    EXPECT_EQ(r.at(0), mark); // still the same document
    EXPECT_EQ(r.at(1), gtk::kPageUri);
    EXPECT_EQ(r.at(2), "function"); // and still bound
    EXPECT_EQ(r.at(3), true);       // no window was opened
    EXPECT_EQ(uris[i], gtk::kPageUri);
  }
  EXPECT_EQ(reports_.back().at(4), "about:blank"); // the frame never left its empty document
  EXPECT_EQ(reports_.back().at(5), "undefined");   // and the bridge is not in it
  // The list is ours to free, but the windows in it are only borrowed.
  GList* toplevels = gtk_window_list_toplevels();
  int windows = 0;
  for (GList* l = toplevels; l != nullptr; l = l->next)
    if (gtk_widget_get_visible(GTK_WIDGET(l->data)) != FALSE) ++windows;
  g_list_free(toplevels);
  EXPECT_EQ(windows, 0); // the shell's own window is hidden after done(); nothing else appeared
}

TEST_F(WindowTest, StartupScriptsRunBeforeThePageOnEveryLoad) {
  Window& w = open();
  bindReportAndDone();
  int loads = 0;
  // Counts its own runs per document: 1 means it ran once, and 2 would mean it was injected twice
  // or the old global object had survived. The state "loading" shows that it ran before parsing
  // was over.
  w.addStartupScript("window.early=(window.early||0)+1;window.readyAtStart=document.readyState;");
  w.bind("ready", [&](const std::string&) -> std::expected<std::string, std::string> {
    // Replaces the page once, from inside the first page's own call. The second page does not call
    // ready(), and its report and done() end the test.
    if (++loads == 1) w.setHtml(page("report(window.early, typeof window.brevonaSeen);done();"));
    return "null";
  });
  // Leaves a mark on the first document's global object. The second page must find it undefined.
  w.setHtml(page("report(window.early, window.readyAtStart);window.brevonaSeen=1;ready();"));
  runToEnd();
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[0], json::array({1, "loading"}));
  EXPECT_EQ(reports_[1], json::array({1, "undefined"})); // a fresh document, bound again
}

// FALSE lets GTK go on with its own handling of the event, which it needs to take in the new size.
gboolean onConfigure(GtkWidget*, GdkEvent*, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return FALSE;
}

TEST_F(WindowTest, StartsAtTheRequestedSizeAndKeepsItsMinimum) {
  Window& w = open(options("sizes", [](WindowOptions& o) { o.width = 820, o.height = 720; }));
  GtkWindow* window = GTK_WINDOW(w.nativeHandle());
  int width = 0;
  int height = 0;
  int gdkWidth = 0;
  int gdkHeight = 0;
  int shrunkWidth = 0;
  int shrunkHeight = 0;
  bool resizable = false;
  // 0 means nothing was measured yet, 1 that the start size is recorded and the shrink requested,
  // 2 that the window is closing. Calls that arrive in phase 2 do nothing.
  int phase = 0;
  std::function<void()> next = [&] {
    if (phase == 0) {
      phase = 1;
      gtk_window_get_size(window, &width, &height);
      // The size is also read from the underlying GDK window, so that both the toolkit's figure
      // and that of the real window are checked.
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
      gdkWidth = gdk_window_get_width(gdk);
      gdkHeight = gdk_window_get_height(gdk);
      w.setSize(720, 680, SizeHint::Min);
      resizable = gtk_window_get_resizable(window) != FALSE;
      // Asks for less than the minimum in both directions: 500 by 400 against 720 by 680. The
      // result should therefore be the minimum itself.
      gtk_window_resize(window, 500, 400);
    } else if (phase == 1) {
      gtk_window_get_size(window, &shrunkWidth, &shrunkHeight);
      // A configure event can arrive before the new size is in place. While the old size is still
      // read, the phase stays at 1 and a later event tries again.
      if (shrunkWidth == 820 && shrunkHeight == 720) return; // not yet taken in
      phase = 2;
      w.destroy();
    }
  };
  // Sizes are read in idle time, after GTK has taken in the configure event.
  std::function<void()> configured = [&] {
    g_idle_add(
        [](gpointer d) {
          (*static_cast<std::function<void()>*>(d))();
          return G_SOURCE_REMOVE;
        },
        &next);
  };
  g_signal_connect(window, "configure-event", G_CALLBACK(onConfigure), &configured);
  // The first measurement starts from here or from a configure event, whichever comes first. The
  // phase check keeps a late ready() from being taken for a resize.
  w.bind("ready", [&](const std::string&) -> std::expected<std::string, std::string> {
    if (phase == 0) next();
    return "null";
  });
  w.setHtml(page("ready();"));
  runToEnd();
  // The window lasts until TearDown, but `configured` ends with this test, so the handler must be
  // cut off before that.
  g_signal_handlers_disconnect_by_data(window, &configured);
  EXPECT_EQ(width, 820);
  EXPECT_EQ(height, 720);
  EXPECT_EQ(gdkWidth, 820);
  EXPECT_EQ(gdkHeight, 720);
  EXPECT_TRUE(resizable);
  EXPECT_EQ(shrunkWidth, 720); // held at the minimum
  EXPECT_EQ(shrunkHeight, 680);
}

TEST_F(WindowTest, ZeroSizeMeansTheDefault) {
  Window& w = open(options("default"));
  int width = 0;
  int height = 0;
  // Reads the default size set on the window, not its current one, so the loop need not run first.
  gtk_window_get_default_size(GTK_WINDOW(w.nativeHandle()), &width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
}

TEST_F(WindowTest, TitleIconFocusAndDataFolder) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* png = nullptr;
  gsize pngSize = 0;
  // Makes a real PNG in memory, so the test needs no image file. The buffer belongs to the caller
  // and is copied into `bytes` before it is freed.
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &png, &pngSize, "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  const std::vector<unsigned char> bytes(png, png + pngSize);
  g_free(png);

  // Neither "ws" nor "view" exists yet, so the window has to create the parent folders as well.
  const std::string dataDir = (dir_ / "ws" / "view").string();
  Window& w =
      open(options("Brevona", [&](WindowOptions& o) { o.dataDir = dataDir, o.iconPng = bytes; }));
  GtkWindow* window = GTK_WINDOW(w.nativeHandle());
  WebKitWebView* view = viewOf(w);
  EXPECT_STREQ(gtk_window_get_title(window), "Brevona");
  GdkPixbuf* icon = gtk_window_get_icon(window);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 16);
  // The view has the focus from the start, so typing reaches the page without a click.
  EXPECT_EQ(gtk_window_get_focus(window), GTK_WIDGET(view));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));

  EXPECT_TRUE(fs::is_directory(fs::path(dataDir) / "data"));
  EXPECT_TRUE(fs::is_directory(fs::path(dataDir) / "cache"));
  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
  EXPECT_EQ(std::string(webkit_website_data_manager_get_base_data_directory(data)),
            dataDir + "/data");
  EXPECT_EQ(std::string(webkit_website_data_manager_get_base_cache_directory(data)),
            dataDir + "/cache");
}

TEST_F(WindowTest, ABrokenIconIsIgnored) {
  // Starts like a PNG signature and then breaks off, so the bytes look like an image but cannot be
  // decoded. The window must still open, just without an icon.
  const std::vector<unsigned char> junk = {0x89, 'P', 'N', 'G', 1, 2, 3};
  Window& w = open(options("junk", [&](WindowOptions& o) { o.iconPng = junk; }));
  EXPECT_EQ(gtk_window_get_icon(GTK_WINDOW(w.nativeHandle())), nullptr);
}

// Raises the signal by hand, with no real click. The result is what the handlers returned: TRUE
// means that one of them took the event, and WebKit then shows no menu. The three objects are made
// here and released here.
gboolean emitContextMenu(WebKitWebView* view) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  auto* hit = static_cast<WebKitHitTestResult*>(g_object_new(WEBKIT_TYPE_HIT_TEST_RESULT, nullptr));
  gboolean handled = FALSE;
  g_signal_emit_by_name(view, "context-menu", menu, event, hit, &handled);
  g_object_unref(hit);
  gdk_event_free(event);
  g_object_unref(menu);
  return handled;
}

TEST_F(WindowTest, WithoutDebugThereIsNoContextMenuAndNoDeveloperTools) {
  Window& w = open(options("menu", [](WindowOptions& o) { o.debug = false; }));
  WebKitWebView* view = viewOf(w);
  EXPECT_TRUE(emitContextMenu(view)); // taken: the menu is not shown
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));
}

TEST_F(WindowTest, DebugKeepsTheDeveloperTools) {
  Window& w = open(options("debug", [](WindowOptions& o) { o.debug = true; }));
  EXPECT_TRUE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(viewOf(w))));
}

TEST_F(WindowTest, DestroyBeforeRunReturnsAtOnceAndDropsQueuedWork) {
  Window& w = open();
  bool ran = false;
  // Only queues the function. It refers to a local of this test, so running it late would be more
  // than a failed check.
  w.dispatch([&] { ran = true; });
  w.destroy();
  w.destroy(); // twice is harmless
  runToEnd();  // returns at once
  window_.reset();
  // Gives any source left in the main context the chance to run, as otherwise the check below
  // would prove little.
  while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
  }
  EXPECT_FALSE(ran); // queued work does not outlive the window
}

TEST_F(WindowTest, FileDropsGoToTheHostAndTheViewStaysOnItsPage) {
  Window& w = open();
  std::vector<bool> hovers;
  std::vector<Drop> drops;
  DropHandlers handlers;
  handlers.hover = [&](bool over) { hovers.push_back(over); };
  handlers.drop = [&](const Drop& d) { drops.push_back(d); };
  w.setDropHandlers(handlers);
  w.setHtml(page(""));
  // The loop without run(): the window stays open for the drops below.
  const gint64 until = g_get_monotonic_time() + gint64{kTimeoutSeconds} * G_USEC_PER_SEC;
  // Waits for both conditions, because a view that has not begun to load also says it is not
  // loading. The address tells the two apart.
  while ((webkit_web_view_is_loading(viewOf(w)) != FALSE ||
          webkit_web_view_get_uri(viewOf(w)) == nullptr) &&
         g_get_monotonic_time() < until)
    g_main_context_iteration(nullptr, TRUE);
  ASSERT_STREQ(webkit_web_view_get_uri(viewOf(w)), gtk::kPageUri);

  // The view's drop site takes file lists only, so text or web pages dragged over it are refused.
  GtkWidget* view = GTK_WIDGET(viewOf(w));
  GtkTargetList* targets = gtk_drag_dest_get_target_list(view);
  ASSERT_NE(targets, nullptr);
  guint info = 0;
  EXPECT_TRUE(gtk_target_list_find(targets, gdk_atom_intern_static_string("text/uri-list"), &info));
  EXPECT_FALSE(gtk_target_list_find(targets, gdk_atom_intern_static_string("text/plain"), &info));
  EXPECT_FALSE(gtk_target_list_find(targets, gdk_atom_intern_static_string("text/html"), &info));

  gtk::dragHover(view, true);
  gtk::dragHover(view, true); // every motion reports again; the host hears of it once
  gtk::dragHover(view, false);
  gtk::dragHover(view, true);
  // The drop itself also ends the hover, which gives the last false in the list below. Of the two
  // addresses, the first decodes to a local path and the second is only counted.
  gtk::dropUris(view, {"file:///tmp/a%20b.mp4", "https://example.org/v.mp4"});
  EXPECT_EQ(hovers, (std::vector<bool>{true, false, true, false}));
  ASSERT_EQ(drops.size(), 1u);
  ASSERT_EQ(drops[0].files.size(), 1u);
  EXPECT_EQ(drops[0].files[0].path, "/tmp/a b.mp4");
  EXPECT_EQ(drops[0].notLocal, 1u);
  // Lets pending work run, so that a navigation caused by the drop would have started before the
  // address is checked.
  while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
  }
  EXPECT_STREQ(webkit_web_view_get_uri(viewOf(w)), gtk::kPageUri) << "no navigation to a drop";

  // After the close request, drops are no longer taken.
  w.destroy();
  gtk::dropUris(view, {"file:///tmp/c.mp4"});
  EXPECT_EQ(drops.size(), 1u);
}

TEST_F(WindowTest, SystemDpiScaleFollowsTheXftSetting) {
  GtkSettings* settings = gtk_settings_get_default();
  // The setting belongs to the whole process, so its old value is kept and put back for the tests
  // that follow.
  gint saved = -1;
  g_object_get(settings, "gtk-xft-dpi", &saved, nullptr);
  struct Case {
    gint xftDpi;
    std::optional<double> scale;
  };
  // The setting counts 1024ths of a dot per inch, and 96 dpi is scale 1. So 120 * 1024 gives 120 /
  // 96 = 1.25. Zero and -1 name no usable resolution and must give no value.
  const std::vector<Case> cases = {{96 * 1024, 1.0},
                                   {120 * 1024, 1.25},
                                   {144 * 1024, 1.5},
                                   {0, std::nullopt},
                                   {-1, std::nullopt}};
  for (const Case& c : cases) {
    g_object_set(settings, "gtk-xft-dpi", c.xftDpi, nullptr);
    EXPECT_EQ(systemDpiScale(), c.scale) << c.xftDpi;
  }
  g_object_set(settings, "gtk-xft-dpi", saved, nullptr);
}

// Gives null when no dialog is open, and otherwise a borrowed pointer. Other top-level windows,
// such as the test's own, are passed over by type.
GtkFileChooserDialog* findChooser() {
  GtkFileChooserDialog* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data)) found = GTK_FILE_CHOOSER_DIALOG(l->data);
  g_list_free(toplevels);
  return found;
}

// What the open-file dialog looked like, and what the test then did in it.
struct ChooserVisit {
  std::string pick; // a path to choose; empty: cancel
  bool seen = false;
  std::string title;
  std::vector<std::string> filters;
  // This and `modal` start at the opposite of what the test expects, so values that were never
  // read cannot pass.
  bool multiple = true;
  bool modal = false;
  GtkWindow* owner = nullptr;
};

// Called by a timer until it returns G_SOURCE_REMOVE. The first visit to a mapped dialog records
// its looks and either cancels or selects the file. Later visits repeat the selection until it has
// taken hold, and then accept.
gboolean operateChooser(gpointer data) {
  auto* visit = static_cast<ChooserVisit*>(data);
  GtkFileChooserDialog* dialog = findChooser();
  if (dialog == nullptr || gtk_widget_get_mapped(GTK_WIDGET(dialog)) == FALSE)
    return G_SOURCE_CONTINUE; // not up yet
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Reached only when a path is to be picked, since a cancelling visit ends the timer the first
  // time.
  if (visit->seen) {
    // The dialog takes a selection only once its folder has loaded.
    gchar* selected = gtk_file_chooser_get_filename(chooser);
    const bool ready = selected != nullptr && visit->pick == selected;
    g_free(selected);
    if (!ready) {
      // Selects again and waits for the next tick. Accepting at once could close the dialog
      // without a file.
      gtk_file_chooser_select_filename(chooser, visit->pick.c_str());
      return G_SOURCE_CONTINUE;
    }
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return G_SOURCE_REMOVE;
  }
  visit->seen = true;
  visit->title = gtk_window_get_title(GTK_WINDOW(dialog));
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* f = filters; f != nullptr; f = f->next)
    visit->filters.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
  // Frees the list alone, as the filters in it belong to the dialog.
  g_slist_free(filters);
  visit->multiple = gtk_file_chooser_get_select_multiple(chooser) != FALSE;
  visit->modal = gtk_window_get_modal(GTK_WINDOW(dialog)) != FALSE;
  visit->owner = gtk_window_get_transient_for(GTK_WINDOW(dialog));
  if (visit->pick.empty()) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
  }
  {
    // The toolkit lists a name that is not UTF-8 with a suffix after its extension, so only the
    // second filter shows such a file.
    GSList* all = gtk_file_chooser_list_filters(chooser);
    if (all != nullptr && all->next != nullptr)
      gtk_file_chooser_set_filter(chooser, GTK_FILE_FILTER(all->next->data));
    g_slist_free(all);
    gtk_file_chooser_select_filename(chooser, visit->pick.c_str());
  }
  return G_SOURCE_CONTINUE;
}

// chooseVideo with the dialog operated as `visit` says; a time-out cancels it and fails the test.
std::optional<FileChoice> runChooser(Window& w, ChooserVisit& visit, const std::string& title,
                                     const std::string& label) {
  // chooseVideo() returns only after the dialog has closed, so both timers must be in place before
  // it is called. They run in the loop that serves the dialog.
  const guint poll = g_timeout_add(50, operateChooser, &visit);
  bool late = false;
  const guint limit = g_timeout_add_seconds(
      kTimeoutSeconds,
      [](gpointer d) {
        *static_cast<bool*>(d) = true;
        if (GtkFileChooserDialog* c = findChooser())
          gtk_dialog_response(GTK_DIALOG(c), GTK_RESPONSE_CANCEL);
        return G_SOURCE_REMOVE;
      },
      &late);
  std::optional<FileChoice> choice = chooseVideo(&w, title, label);
  // Just one timer is left here. If the limit fired, it has removed itself and the poll still
  // runs. Otherwise the poll ended by itself and the limit is still waiting. Either one points at
  // data that ends with its caller, so it must be removed.
  if (late) {
    g_source_remove(poll);
    ADD_FAILURE() << "the dialog was not operated in time";
  } else {
    g_source_remove(limit);
  }
  return choice;
}

TEST_F(WindowTest, ChooseVideoGivesTheRawPathAndItsUtf8Forms) {
  // The byte FC is ü in Latin-1 but not valid in UTF-8. File names on Linux are plain bytes, so
  // such names do occur.
  const std::string name = "Urlaub \xFC 2024.MP4"; // Latin-1, not UTF-8
  const std::string path = (dir_ / name).string();
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  Window& w = open(options("chooser"));

  ChooserVisit pick;
  pick.pick = path;
  const std::optional<FileChoice> choice = runChooser(w, pick, "Choose a video", "All files");
  ASSERT_TRUE(pick.seen);
  EXPECT_EQ(pick.title, "Choose a video");
  EXPECT_EQ(pick.filters, (std::vector<std::string>{"Videos", "All files"}));
  EXPECT_FALSE(pick.multiple);
  EXPECT_TRUE(pick.modal);
  EXPECT_EQ(pick.owner, GTK_WINDOW(w.nativeHandle()));
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->path, path);
  // The one bad byte becomes the three bytes EF BF BD, the replacement character U+FFFD. That form
  // is for display, while `path` keeps the byte FC and can still open the file.
  EXPECT_EQ(choice->utf8Path, dir_.string() + "/Urlaub \xEF\xBF\xBD 2024.MP4");
  EXPECT_EQ(choice->utf8Name, "Urlaub \xEF\xBF\xBD 2024.MP4");

  ChooserVisit cancel; // picks nothing: cancels
  EXPECT_EQ(runChooser(w, cancel, "Datei wählen", "Alle Dateien"), std::nullopt);
  ASSERT_TRUE(cancel.seen);
  EXPECT_EQ(cancel.filters, (std::vector<std::string>{"Videos", "Alle Dateien"}));
}

// Collects what the fake file manager was asked, for the test to compare.
struct FileManagerStandIn {
  std::vector<std::string> uris;
  std::string startupId;
};

void onShowItems(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* standIn = static_cast<FileManagerStandIn*>(data);
  if (std::string_view(method) == "ShowItems") {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // The iterator is allocated and must be freed, while the &s strings point into `parameters`
    // and must not be. They are copied into std::string for that reason.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri))
      standIn->uris.emplace_back(uri);
    g_variant_iter_free(uris);
    standIn->startupId = startup;
  }
  // A reply without values. The caller counts on one, and without it the request would end in an
  // error after a time-out.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

TEST_F(WindowTest, ShowInFileManagerAsksTheFileManagerOnTheSessionBus) {
  gchar* daemon = g_find_program_in_path("dbus-daemon");
  if (daemon == nullptr) BREVONA_SKIP_OUTSIDE_CI("no dbus-daemon for a private session bus");
  g_free(daemon);
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  // Starts a private bus and makes it the session bus of this process, so the request cannot reach
  // the real file manager of the desktop.
  g_test_dbus_up(bus);
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(connection, nullptr);
  static constexpr const char* kInterface =
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' name='uris' direction='in'/><arg type='s' name='startupId' direction='in'/>"
      "</method></interface></node>";
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable{onShowItems, nullptr, nullptr, {}};
  FileManagerStandIn standIn;
  const guint object =
      g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                        node->interfaces[0], &vtable, &standIn, nullptr, nullptr);
  const guint owner =
      g_bus_own_name_on_connection(connection, "org.freedesktop.FileManager1",
                                   G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
  // The name is ours once a round trip to the bus has come back.
  g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);

  const std::string path = (dir_ / "a b#ü.mp4").string();
  bool failed = false;
  // The callback reports failure only, so `failed` must still be false at the end.
  showInFileManager(path, [&failed] { failed = true; });
  bool late = false;
  const guint limit = g_timeout_add_seconds(
      kTimeoutSeconds,
      [](gpointer d) {
        *static_cast<bool*>(d) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (standIn.uris.empty() && !late)
    g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(limit);

  // The space, the # and the ü have to be escaped, giving a%20b%23%C3%BC.mp4. A bare # would begin
  // a fragment and cut the name short.
  gchar* expected = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  EXPECT_EQ(standIn.uris, std::vector<std::string>{expected});
  g_free(expected);
  EXPECT_EQ(standIn.startupId, "");
  EXPECT_FALSE(failed) << "the file manager answered";

  g_bus_unown_name(owner);
  g_dbus_connection_unregister_object(connection, object);
  g_dbus_node_info_unref(node);
  // The connection is released before the bus is shut down, because g_test_dbus_down() waits for
  // the shared connection to go away.
  g_object_unref(connection);
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

TEST(DropUris, LocalFilesAndEverythingElse) {
  const std::string host = g_get_host_name();
  // Nine entries: five are local, by an empty host, localhost or this machine's own name. The
  // other four, with a foreign host, another scheme or no scheme, are only counted.
  const Drop d = gtk::dropFromUris({
      "file:///home/u/Videos/clip.mp4",
      "file:///tmp/Ferien%202026%20%C3%A9t%C3%A9.mkv",
      "file:///tmp/raw%FF.mp4",
      "file://localhost/srv/v.mov",
      "file://" + host + "/srv/w.mov",
      "file://elsewhere.example/share/x.mp4",
      "smb://server/share/y.mp4",
      "https://example.org/z.mp4",
      "not a uri",
  });
  ASSERT_EQ(d.files.size(), 5u);
  EXPECT_EQ(d.files[0].path, "/home/u/Videos/clip.mp4");
  EXPECT_EQ(d.files[0].utf8Name, "clip.mp4");
  EXPECT_EQ(d.files[1].path, "/tmp/Ferien 2026 \xC3\xA9t\xC3\xA9.mkv");
  EXPECT_EQ(d.files[1].utf8Name, "Ferien 2026 \xC3\xA9t\xC3\xA9.mkv");
  EXPECT_EQ(d.files[2].path, "/tmp/raw\xFF.mp4") << "the bytes as the system has them";
  EXPECT_EQ(d.files[2].utf8Path, "/tmp/raw\xEF\xBF\xBD.mp4");
  EXPECT_EQ(d.files[3].path, "/srv/v.mov");
  EXPECT_EQ(d.files[4].path, "/srv/w.mov");
  EXPECT_EQ(d.notLocal, 4u);
}

TEST(VideoFilter, MatchesEveryVideoTypeInAnyLetterCase) {
  GtkFileFilter* filter = gtk::newVideoFilter();
  // A new filter comes with a floating reference. Sinking it makes it ours, so the unref at the
  // end frees it.
  g_object_ref_sink(filter);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Videos");
  // The last rows guard the edges: only the final extension counts, so a.mp4.txt fails, and a bare
  // mp4 without a dot is no extension.
  const std::vector<std::pair<std::string, bool>> names = {
      {"clip.mp4", true}, {"CLIP.MP4", true}, {"Clip.Mp4", true}, {"a.mOv", true},
      {"a.M2TS", true},   {"a.mpeg", true},   {"a.3GP", true},    {"a.WebM", true},
      {"a.dv", true},     {"a.mxf", true},    {"a.txt", false},   {"a.mp4.txt", false},
      {"mp4", false},     {"a.mp3", false},
  };
  for (const auto& [name, matches] : names) {
    GtkFileFilterInfo info{};
    // Tells the filter which fields of the struct are filled in. Just the display name is given,
    // so the match has to work from that alone.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name.c_str();
    EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, matches) << name;
  }
  g_object_unref(filter);

  GtkFileFilter* all = gtk::newAllFilesFilter("Alle Dateien");
  g_object_ref_sink(all);
  EXPECT_STREQ(gtk_file_filter_get_name(all), "Alle Dateien");
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  // A name without an extension, which a filter looking for one would turn away.
  info.display_name = "README";
  EXPECT_TRUE(gtk_file_filter_filter(all, &info));
  g_object_unref(all);
}

} // namespace
} // namespace brevona::platform

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // This and the next setting must be made before GTK starts, since it may read them then or when
  // it first opens a dialog.
  g_unsetenv("GTK_USE_PORTAL"); // the toolkit's own dialog, which the test can operate
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE); // the dialog keeps no settings of the test user
  // GTK is started once for all the tests. Without a display the run ends with an error code, so
  // it cannot be mistaken for a pass.
  if (!brevona::platform::gtk::initGtk()) {
    std::fprintf(stderr, "window_tests: no display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
