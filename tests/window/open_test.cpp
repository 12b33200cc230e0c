// The whole window under a virtual X server with the real page, controller and engine: a file
// named on the command line shows its facts in the page (with the notice that only the first of
// several is taken), and a drop delivered as the toolkit
// delivers it chooses another file. A stop request then closes the window as its close button
// does.

#include "app/platform/linux/gtk_support.h"
#include "app/window_main.h"
#include "common/fs.h"
#include "tests/job/real_tools.h"

#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <stop_token>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace brevona {
namespace {

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string makeClip(const std::string& dir, const std::string& name, const std::string& size) {
  const std::string path = joinPath(dir, name);
  // Made by the system's ffmpeg: the static engine has no H.264 encoder.
  EXPECT_EQ(run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                 "testsrc=size=" + size + ":rate=25:duration=1", "-c:v", "libx264", "-preset",
                 "ultrafast", path}),
            0);
  return path;
}

WebKitWebView* theView() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
    if (!GTK_IS_BIN(w->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return found;
}

// Reads the file box of the page now and then, and steps on when it shows what is expected.
struct Watch {
  std::stop_source stop;
  std::string second; // the file to drop once the first one's facts are shown
  int stage = 0;      // 0: waiting for the first file, 1: for the dropped one, 2: done
  bool asking = false;
  std::string shown; // the file box's last text: name, line break, facts
  int ticks = 0;

  static void onText(GObject* view, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Watch*>(data);
    self->asking = false;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value == nullptr) return;
    gchar* text = jsc_value_to_string(value);
    self->shown = text;
    g_free(text);
    g_object_unref(value);
  }

  static gboolean tick(gpointer data) {
    auto* self = static_cast<Watch*>(data);
    if (++self->ticks > 600) { // a ceiling only a broken program reaches
      self->stop.request_stop();
      return G_SOURCE_REMOVE;
    }
    WebKitWebView* view = theView();
    if (view == nullptr) return G_SOURCE_CONTINUE;
    // With the command line's notice that only the first of its files is taken.
    const bool firstShown =
        self->shown.starts_with("a.mp4\nOriginal: 320×180, 25 fps, 0:01") &&
        self->shown.ends_with("\n2 files were given; only the first one is used: a.mp4");
    const bool secondShown = self->shown.starts_with("b.mp4\nOriginal: 160×90, 25 fps, 0:01");
    if (self->stage == 0 && firstShown) {
      gchar* uri = g_filename_to_uri(self->second.c_str(), nullptr, nullptr);
      platform::gtk::dropUris(GTK_WIDGET(view), {uri});
      g_free(uri);
      self->stage = 1;
    } else if (self->stage == 1 && secondShown) {
      self->stage = 2;
      self->stop.request_stop();
      return G_SOURCE_REMOVE;
    }
    if (!self->asking) {
      self->asking = true;
      static const char* script = "document.getElementById('fname').textContent+'\\n'+"
                                  "document.getElementById('meta').textContent+'\\n'+"
                                  "document.getElementById('toast').textContent";
      webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, onText,
                                          self);
    }
    return G_SOURCE_CONTINUE;
  }
};

TEST(OpenTest, AFileFromTheCommandLineShowsItsFactsAndADropChoosesAnother) {
  auto dir = makeUniqueDir(tempDir(), "window-open-test-");
  ASSERT_TRUE(dir);
  const std::string workspace = joinPath(*dir, "Brevona-1");
  ASSERT_EQ(::mkdir(workspace.c_str(), 0700), 0);
  const std::string first = makeClip(*dir, "a.mp4", "320x180");
  Watch watch;
  watch.second = makeClip(*dir, "b.mp4", "160x90");

  const Tools tools = testing::realTools(BREVONA_TEST_FFMPEG, BREVONA_TEST_FFPROBE);
  const guint timer = g_timeout_add(100, Watch::tick, &watch);
  EXPECT_TRUE(runWindow(tools, workspace, first, watch.stop.get_token(),
                        "2 files were given; only the first one is used: a.mp4"));
  if (watch.stage != 2) g_source_remove(timer);
  EXPECT_EQ(watch.stage, 2) << "the page showed: " << watch.shown;
  EXPECT_EQ(theView(), nullptr) << "the window is gone";
  (void)removeAll(*dir);
}

} // namespace
} // namespace brevona

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!brevona::platform::gtk::initGtk()) {
    std::fprintf(stderr, "window_open_tests: no display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
