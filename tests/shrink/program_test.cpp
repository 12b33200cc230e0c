// `brevona shrink` built and run end to end with the real engine on clips made here: without a
// terminal and through a pseudo-terminal, several files with bad ones among them, --json read
// back, and the exit statuses.

#include "program_support.h"
#include "tests/ci_required.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <utility>

namespace brevona {
namespace {

namespace fsys = std::filesystem;
using namespace testing;

const double kTargetBytes = 0.12 * 1048576;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

class ShrinkProgramTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    auto d = makeUniqueDir(tempDir(), "shrink-program-test-");
    ASSERT_TRUE(d);
    dir_ = new std::string(*d);
    // A second of a zooming fractal with a tone, nearly lossless: several times the target.
    ASSERT_EQ(runCommand(fractalClip(clip(), 1, true)), 0);
    // A few frames of flat colour: far below the target.
    ASSERT_EQ(runCommand({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                          "color=c=gray:size=64x64:rate=10:duration=0.5", "-c:v", "libx264",
                          "-preset", "ultrafast", tiny()}),
              0);
    ASSERT_GT(fsys::file_size(clip()), 3 * kTargetBytes);
    ASSERT_LT(fsys::file_size(tiny()), kTargetBytes);
    std::ofstream(path("notes.txt")) << "not a video\n";
    fsys::create_directory(path("folder"));
  }
  static void TearDownTestSuite() {
    (void)removeAll(*dir_);
    delete dir_;
  }

  void SetUp() override {
    tmp_ = makeUniqueDir(*dir_, "tmp-").value_or("");
    ASSERT_FALSE(tmp_.empty());
  }
  void TearDown() override { (void)removeAll(tmp_); }

  static std::string path(const std::string& name) { return joinPath(*dir_, name); }
  static std::string clip() { return path("clip.mp4"); }
  static std::string tiny() { return path("tiny.mp4"); }

  static std::string* dir_;
  std::string tmp_;
};

std::string* ShrinkProgramTest::dir_ = nullptr;

TEST_F(ShrinkProgramTest, WithoutATerminalPlainLinesAndEveryFileSaysHowItWent) {
  const std::string out = path("out-plain");
  const std::string stdoutFile = path("plain.out"), stderrFile = path("plain.err");
  const pid_t pid =
      startToFiles({BREVONA_TEST_PROGRAM, "shrink", clip(), path("missing.mp4"), path("folder"),
                    path("notes.txt"), tiny(), "--size", "0,12", "--out", out},
                   headlessEnv(tmp_), stdoutFile, stderrFile);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitExit(pid), 1) << "a failed file makes the run fail";

  const auto result = lines(readAll(stdoutFile));
  ASSERT_EQ(result.size(), 6u) << readAll(stdoutFile);
  const std::string saved = out + "/clip_Brevona_0.12MB.mp4";
  EXPECT_TRUE(result[0].starts_with(clip() + ": saved " + saved + " (")) << result[0];
  EXPECT_NE(result[0].find(" MB, 320x180, "), std::string::npos) << result[0];
  EXPECT_NE(result[0].find(" encode"), std::string::npos) << result[0];
  EXPECT_EQ(result[1], path("missing.mp4") + ": failed: No such file or directory");
  EXPECT_EQ(result[2], path("folder") + ": failed: is a folder, not a video file");
  EXPECT_TRUE(result[3].starts_with(path("notes.txt") + ": failed: ")) << result[3];
  EXPECT_GT(result[3].size(), (path("notes.txt") + ": failed: ").size());
  EXPECT_EQ(result[4], tiny() + ": already small enough, nothing saved");
  EXPECT_EQ(result[5], "5 files: 1 saved, 1 already small enough, 3 failed");

  ASSERT_TRUE(fsys::exists(saved));
  EXPECT_LE(fsys::file_size(saved), static_cast<std::uintmax_t>(kTargetBytes + 0.5));
  EXPECT_FALSE(fsys::exists(out + "/tiny_Brevona_0.12MB.mp4"));

  const std::string progress = readAll(stderrFile);
  EXPECT_NE(progress.find("clip.mp4: 100 % "), std::string::npos) << progress;
  EXPECT_EQ(progress.find('\r'), std::string::npos) << "no redrawing without a terminal";
  EXPECT_EQ(progress.find('\x1b'), std::string::npos);
  EXPECT_TRUE(fsys::is_empty(tmp_)) << "the program left something in its temporary folder";
}

TEST_F(ShrinkProgramTest, OnATerminalTheLineIsRedrawnAndJsonReadsBack) {
  const std::string out = path("out-json");
  const Finished run = runOnTerminal({BREVONA_TEST_PROGRAM, "shrink", "--json", clip(), tiny(),
                                      "--size=0.12", "--out", out, "--label", "mail"},
                                     headlessEnv(tmp_), 60);
  EXPECT_EQ(run.status, 0) << run.output;

  // Redraws go back to the start of the line and clear it; a JSON object follows the last one.
  EXPECT_NE(run.output.find("\r\x1b[Kclip.mp4: "), std::string::npos) << run.output;
  std::vector<nlohmann::json> objects;
  for (std::string line : lines(run.output)) {
    if (!line.empty() && line.back() == '\r') line.pop_back(); // the terminal's line ends
    const auto cleared = line.rfind("\x1b[K");
    if (cleared != std::string::npos) line = line.substr(cleared + 3);
    if (line.empty()) continue;
    // Nothing else reaches the line ends: every drawn progress line stays within 60 columns.
    ASSERT_TRUE(line.starts_with("{")) << line;
    objects.push_back(nlohmann::json::parse(line));
  }
  ASSERT_EQ(objects.size(), 2u) << run.output;
  EXPECT_EQ(objects[0]["source"], clip());
  EXPECT_EQ(objects[0]["status"], "saved");
  const std::string saved = objects[0]["path"];
  EXPECT_EQ(saved, out + "/clip_Brevona_mail.mp4");
  EXPECT_EQ(objects[0]["bytes"], fsys::file_size(saved));
  EXPECT_LE(objects[0]["bytes"].get<double>(), kTargetBytes + 0.5);
  EXPECT_EQ(objects[0]["width"], 320);
  EXPECT_EQ(objects[0]["height"], 180);
  EXPECT_GE(objects[0]["encodes"].get<int>(), 1);
  EXPECT_EQ(objects[1]["source"], tiny());
  EXPECT_EQ(objects[1]["status"], "already_small");
  EXPECT_TRUE(fsys::is_empty(tmp_));
}

// Started from a service or cron, the program may find its standard streams closed: the streams
// it still has work as usual and every file is done.
TEST_F(ShrinkProgramTest, ClosedStandardStreamsStopNothing) {
  fsys::copy_file(clip(), path("clip-copy.mp4"), fsys::copy_options::overwrite_existing);
  struct Case {
    std::string name;
    std::vector<int> closed;
    std::vector<std::string> files;
  } cases[] = {
      {"no output, no error", {1, 2}, {clip()}},
      {"no input, no output", {0, 1}, {clip(), path("clip-copy.mp4")}},
      {"none at all", {0, 1, 2}, {clip()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = path("out-closed-" + std::to_string(&c - cases));
    std::vector<std::string> argv = {
        BREVONA_TEST_PROGRAM, "shrink", "--size", "0.12", "--out", out};
    argv.insert(argv.end(), c.files.begin(), c.files.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
      if (std::find(c.closed.begin(), c.closed.end(), fd) != c.closed.end())
        posix_spawn_file_actions_addclose(&actions, fd);
      else if (fd == 0)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      else
        posix_spawn_file_actions_addopen(&actions, fd, path("closed.log").c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    const auto env = headlessEnv(tmp_);
    CStrings a(argv), e(env);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, a.ptrs[0], &actions, nullptr, a.ptrs.data(), e.ptrs.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(waitExit(pid), 0) << readAll(path("closed.log"));
    for (const auto& f : c.files) {
      const std::string stem = fsys::path(f).stem();
      EXPECT_TRUE(fsys::exists(out + "/" + stem + "_Brevona_0.12MB.mp4")) << stem;
    }
    EXPECT_TRUE(fsys::is_empty(tmp_));
  }
}

// Another user owns a folder that everyone may write into, without the sticky bit, and in it a
// link to our own temporary folder, which they swap back and forth while we start. A relative
// TMPDIR through that link must be refused like an absolute one: the link could point anywhere
// by the time the engine is written and run.
TEST_F(ShrinkProgramTest, ATemporaryFolderReachedThroughAnotherUsersLinkIsRefused) {
  if (::geteuid() != 0) BREVONA_SKIP_OUTSIDE_CI("two users need root (CI runs as root)");
  const std::string user = "brevona-test";
  if (runCommand({"id", "-u", user}) != 0) {
    ASSERT_EQ(runCommand({"useradd", "--system", "--no-create-home", "--shell", "/bin/sh", user}),
              0);
  }
  const std::string base = makeUniqueDir("/tmp", "brevona-two-users-").value_or("");
  ASSERT_FALSE(base.empty());
  fsys::permissions(base, fsys::perms(0755));
  const std::string open = base + "/open", ours = base + "/ours", theirs = base + "/theirs";
  for (const auto& d : {open, ours, theirs})
    fsys::create_directory(d);
  ASSERT_EQ(runCommand({"chown", user, ours}), 0);
  ASSERT_EQ(runCommand({"chown", "nobody", open, theirs}), 0);
  fsys::permissions(ours, fsys::perms(0700));
  fsys::permissions(open, fsys::perms(0777));
  fsys::permissions(theirs, fsys::perms(0777));
  fsys::create_directory_symlink(ours, open + "/tmp");
  ASSERT_EQ(runCommand({"chown", "-h", "nobody", open + "/tmp"}), 0);
  // The program is run from here: the build folder may lie where the other user cannot reach.
  const std::string program = base + "/brevona";
  fsys::copy_file(BREVONA_TEST_PROGRAM, program);
  fsys::permissions(program, fsys::perms(0755));

  // The other user swaps the link until told to stop.
  const pid_t swapper =
      startToFiles({"/usr/sbin/runuser", "-u", "nobody", "--", "/bin/sh", "-c",
                    "cd " + open + " && while [ ! -e " + base + "/stop ]; do ln -sfn " + theirs +
                        " tmp; ln -sfn " + ours + " tmp; done"},
                   headlessEnv(tmp_), path("swapper.out"), path("swapper.err"));
  ASSERT_GT(swapper, 0);
  // Told to stop and waited for on every way out of the test, a failed assertion included.
  struct Stop {
    std::string file;
    pid_t pid;
    bool done = false;
    void now() {
      if (std::exchange(done, true)) return;
      std::ofstream(file).flush();
      EXPECT_EQ(waitExit(pid), 0);
    }
    ~Stop() { now(); }
  } stop{base + "/stop", swapper};
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    const pid_t pid = startToFiles(
        {"/usr/sbin/runuser", "-u", user, "--", "/bin/sh", "-c",
         "cd " + base + " && TMPDIR=open/tmp exec " + program + " shrink --size 0.12 " + clip()},
        headlessEnv(tmp_), path("victim.out"), path("victim.err"));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitExit(pid), 1);
    const std::string err = readAll(path("victim.err"));
    EXPECT_EQ(err, "brevona: Cannot create a temporary folder: " + open +
                       " can be changed by other users (it belongs to the user with id 65534); "
                       "set TMPDIR to a folder of your own\n");
  }
  stop.now();
  EXPECT_TRUE(readAll(path("swapper.err")).empty()) << readAll(path("swapper.err"));
  EXPECT_TRUE(fsys::is_empty(ours));
  EXPECT_TRUE(fsys::is_empty(theirs));
  (void)removeAll(base);
}

TEST_F(ShrinkProgramTest, BadUsageGivesTwoAndTheUsageAndRunsNothing) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--size", "12MB", clip()}, {clip(), "--quick"}, {}}) {
    std::vector<std::string> argv = {BREVONA_TEST_PROGRAM, "shrink"};
    argv.insert(argv.end(), words.begin(), words.end());
    SCOPED_TRACE(::testing::PrintToString(argv));
    const pid_t pid = startToFiles(argv, headlessEnv(tmp_), path("usage.out"), path("usage.err"));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitExit(pid), 2);
    const std::string err = readAll(path("usage.err"));
    EXPECT_TRUE(err.starts_with("brevona shrink: ")) << err;
    EXPECT_NE(err.find("\nUsage:\n"), std::string::npos) << err;
    EXPECT_TRUE(readAll(path("usage.out")).empty());
    EXPECT_TRUE(fsys::is_empty(tmp_)) << "no workspace for a wrong command line";
  }
  const pid_t help = startToFiles({BREVONA_TEST_PROGRAM, "--help"}, headlessEnv(tmp_),
                                  path("help.out"), path("help.err"));
  EXPECT_EQ(waitExit(help), 0);
  EXPECT_TRUE(readAll(path("help.out")).starts_with("Usage:\n"));
  const pid_t version = startToFiles({BREVONA_TEST_PROGRAM, "--version"}, headlessEnv(tmp_),
                                     path("version.out"), path("version.err"));
  EXPECT_EQ(waitExit(version), 0);
  EXPECT_EQ(readAll(path("version.out")), "Brevona 1.0.0\n");
}

} // namespace
} // namespace brevona
