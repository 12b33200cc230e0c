// Files from outside the dialog: a file named on the command line and drops on the window, with
// the stand-in engine of the fixture.

#include "app/controller.h"
#include "app/host_scripts.h"
#include "tests/controller/fixture.h"

#include <gtest/gtest.h>

namespace brevona::testing {
namespace {

// Keeps the three spellings in order: the path as the system has it, its UTF-8 form for the page,
// and the name to show. They differ only when the system's name is not valid UTF-8.
platform::FileChoice choiceOf(const std::string& raw, const std::string& utf8,
                              const std::string& name) {
  return platform::FileChoice{raw, utf8, name};
}

class Outside : public ControllerTest {
protected:
  // Looks for a marker file in the engine's directory, so a test can see from outside that the
  // encoder process is really running.
  bool encoderStarted() const { return exists(joinPath(engine, "ffmpeg.started")); }
};

TEST_F(Outside, ADroppedFileIsChosenAndLoadsAsTheSystemNamesIt) {
  // A name that is not UTF-8: the page only ever sees its UTF-8 form.
  const std::string raw = addSource("clip\xff.mp4", probeReport(100 * 1048576));
  // The byte 0xff never occurs in UTF-8, so it appears as U+FFFD in this form.
  const std::string utf8 = joinPath(root, "clip\xEF\xBF\xBD.mp4");
  platform::Drop drop;
  drop.files = {choiceOf(raw, utf8, "clip\xEF\xBF\xBD.mp4")};
  app->drop(drop);
  window.pump();
  // The empty last argument means that there is no notice to show with the file.
  ASSERT_EQ(window.scripts,
            std::vector<std::string>{chosenScript(utf8, "clip\xEF\xBF\xBD.mp4", "")});

  // The page goes on as after the dialog: it loads the UTF-8 path, the host analyses the file.
  load(utf8);
  ASSERT_TRUE(window.pumpUntil([&] { return !loadReplies.empty(); }));
  EXPECT_EQ(loadReplies.back(), "{}");
  // Held to the end of the test, so that src and info are read as one state.
  std::lock_guard lock(app->mu);
  EXPECT_EQ(app->src, raw);
  ASSERT_TRUE(app->info);
}

TEST_F(Outside, SeveralFilesTheFirstIsTakenAndThePageSaysSo) {
  platform::Drop drop;
  // These paths need no real files, because the drop only announces the choice and the analysis
  // waits for the page's own load.
  drop.files = {choiceOf("/v/a.mp4", "/v/a.mp4", "a.mp4"),
                choiceOf("/v/b.mp4", "/v/b.mp4", "b.mp4")};
  // Counts towards the total in the message: two files and one address make "3 files", although
  // only two could be used.
  drop.notLocal = 1;
  app->drop(drop);
  window.pump();
  // The choice and the notice must travel in one script, not as two messages.
  ASSERT_EQ(window.scripts.size(), 1u);
  EXPECT_EQ(
      window.scripts[0],
      chosenScript("/v/a.mp4", "a.mp4", "3 files were dropped; only the first one is used: a.mp4"));
}

TEST_F(Outside, AddressesThatAreNotLocalFilesAreRefused) {
  platform::Drop drop;
  // Two addresses still give a single notice.
  drop.notLocal = 2;
  app->drop(drop);
  app->drop(platform::Drop{}); // nothing usable at all: nothing to say
  window.pump();
  EXPECT_EQ(window.scripts, std::vector<std::string>{dropNoticeScript(
                                "Only files on this computer can be dropped here.")});
}

TEST_F(Outside, ADropWhileAJobRunsIsRefusedAndTheJobGoesOn) {
  const std::string path = addSource("clip.mp4", probeReport(100 * 1048576));
  load(path);
  ASSERT_TRUE(window.pumpUntil([&] { return !loadReplies.empty(); }));
  app->start(24.5, true, "");
  // Without this wait the drop could come before the encoder runs, and the test would not show
  // that a running job is left alone.
  ASSERT_TRUE(window.pumpUntil([&] { return encoderStarted(); }));
  // Clears what the load and the start have sent, so that only the answer to the drop is compared.
  window.scripts.clear();

  platform::Drop drop;
  drop.files = {choiceOf("/v/other.mp4", "/v/other.mp4", "other.mp4")};
  app->drop(drop);
  window.pump();
  EXPECT_EQ(window.scripts,
            std::vector<std::string>{dropNoticeScript(
                "A video is being compressed. Drop another one when it has finished.")});
  {
    // The block releases the mutex before cancel() and waitIdle(), so the ending job is not held
    // up by the test.
    std::lock_guard lock(app->mu);
    EXPECT_TRUE(app->stop) << "the job still runs";
    EXPECT_EQ(app->src, path);
  }
  app->cancel();
  // The job must be over before the fixture is taken down, since it works on the same controller
  // and directory.
  ASSERT_TRUE(app->waitIdle(std::chrono::seconds(30)));
}

TEST_F(Outside, AFileNamedBeforeThePageLoadsIsChosenOnceItHas) {
  // The script is returned to the caller instead of being sent, and it waits for DOMContentLoaded
  // because the page's functions do not exist earlier.
  const std::string script = app->takeFileOnLoad(choiceOf("/v/a b.mp4", "/v/a b.mp4", "a b.mp4"));
  EXPECT_EQ(script, "addEventListener('DOMContentLoaded',()=>{" +
                        chosenScript("/v/a b.mp4", "a b.mp4", "") + "});");
  EXPECT_TRUE(window.scripts.empty()) << "nothing is sent before the page is there";
}

TEST_F(Outside, ADragOverTheWindowIsPassedToThePage) {
  app->dragOver(true);
  app->dragOver(false);
  window.pump();
  EXPECT_EQ(window.scripts, (std::vector<std::string>{"onDragOver(true)", "onDragOver(false)"}));
}

} // namespace
} // namespace brevona::testing
