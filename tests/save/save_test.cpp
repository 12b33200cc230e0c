// The copy that never replaces, and the save step.

#include "engine/save.h"

#include "common/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brevona {
namespace {

// A file that cannot be opened reads as an empty string, so comparing with known text also proves
// that the file is there.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Hidden names are included and the order is whatever the file system gives. The tests therefore
// compare this list directly only where a single entry is expected.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  return out;
}

// Runs `body` in a child process and returns its exit status (-1 when it did not exit).
template <class F> int inChild(F body) {
  const pid_t pid = ::fork();
  // _exit keeps the child from returning into the test, where it would run TearDown and delete the
  // folder the parent still needs. Limits, signal settings and user changes made by the body end
  // with the child.
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct Step {
  std::string message;
  double fraction;
};

// The source and the encoded file sit in separate folders, so a listing of srcDir shows just the
// source and what a save left beside it. Everything is below root, which TearDown removes in one
// go.
class SaveTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto d = makeUniqueDir(tempDir(), "brevona-save-");
    ASSERT_TRUE(d) << d.error().message;
    root = *d;
    srcDir = joinPath(root, "videos");
    jobDir = joinPath(root, "job");
    std::filesystem::create_directory(srcDir);
    std::filesystem::create_directory(jobDir);
    source = joinPath(srcDir, "clip.mov");
    best = joinPath(jobDir, "best.mp4");
    writeAll(source, "the source");
    writeAll(best, std::string(1000, 'b'));
  }
  void TearDown() override {
    std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    (void)removeAll(root);
  }

  // The label stays "25MB" whatever the limit is, so the expected names are the same while the
  // limit can be set right at or just under the 1000 bytes of the encoded file.
  Options target(std::int64_t bytes) const {
    Options o;
    o.TargetBytes = bytes;
    o.Label = "25MB";
    return o;
  }

  // Starts with an empty step list, so steps describes the latest call only. The width 640 and the
  // attempt count 3 have no effect the tests look for except to come back unchanged in the Result.
  Expected<Result> save(const Options& o) {
    steps.clear();
    Plan plan;
    plan.OutW = 640;
    return saveResult(source, o, best, plan, 3,
                      [this](const std::string& m, double f) { steps.push_back({m, f}); });
  }

  std::string root, srcDir, jobDir, source, best;
  std::vector<Step> steps;
};

// The refusal has to come from opening the destination, as the expected message shows. A separate
// look beforehand would leave a gap in which another program could create the file and then lose
// it.
TEST_F(SaveTest, CopyRefusesAnythingAlreadyThere) {
  const std::string file = joinPath(root, "taken.mp4");
  const std::string link = joinPath(root, "link.mp4");
  const std::string aim = joinPath(root, "aim.mp4");
  writeAll(file, "someone else's");
  ASSERT_EQ(::symlink(aim.c_str(), link.c_str()), 0);

  auto r = copyNoReplace(best, file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + file + ": File exists");
  EXPECT_EQ(readAll(file), "someone else's");

  r = copyNoReplace(best, link); // a dangling link is neither replaced nor followed
  ASSERT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists(aim));
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  // A source that cannot be opened must not leave an empty destination behind, which would take up
  // the name.
  r = copyNoReplace(joinPath(root, "missing"), joinPath(root, "new.mp4"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + joinPath(root, "missing") + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(joinPath(root, "new.mp4")));
}

TEST_F(SaveTest, CopyMakesAnOrdinaryReadableFile) {
  const std::string to = joinPath(root, "copy.mp4");
  // A fixed umask makes the expected mode independent of who runs the test: 0666 without 022 is
  // 0644. It is put back before the checks, since it applies to the whole process.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(copyNoReplace(best, to));
  ::umask(old);
  EXPECT_EQ(readAll(to), readAll(best));
  struct stat st{};
  ASSERT_EQ(::stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(SaveTest, PartlyWrittenDestinationIsRemoved) {
  // A file-size limit makes the write fail half-way, as a full disk would.
  writeAll(best, std::string(1 << 20, 'b'));
  const std::string to = joinPath(root, "partial.mp4");
  const int status = inChild([&] {
    // By default this signal would kill the child at the limit. Ignored, it lets write fail with
    // "File too large", the error path under test. The limit of 64 KiB is a sixteenth of the 1 MiB
    // source, so the failure comes after data has been written.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    const auto r = copyNoReplace(best, to);
    // A failed expectation in the child would not reach the parent's test result, so each check
    // has its own exit code, and the parent's message shows which one failed.
    if (r) return 11;
    if (r.error().message != "write " + to + ": File too large") return 12;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(std::filesystem::exists(to));
}

// The target equals the file's 1000 bytes, so this also fixes that the limit is inclusive; the
// test with 999 covers the other side.
TEST_F(SaveTest, SavesBesideTheSource) {
  const auto r = save(target(1000));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Path, joinPath(srcDir, "clip_Brevona_25MB.mp4"));
  EXPECT_EQ(r->Size, 1000);
  EXPECT_EQ(r->Attempts, 3);
  EXPECT_EQ(r->Plan.OutW, 640);
  EXPECT_EQ(readAll(r->Path), readAll(best));
  EXPECT_EQ(readAll(source), "the source");
  // 0.99 is reported before the copy and 1 only after the save has succeeded, so a failed save
  // stops at the first step.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].message, "Saving …");
  EXPECT_EQ(steps[0].fraction, 0.99);
  EXPECT_EQ(steps[1].message, "Done");
  EXPECT_EQ(steps[1].fraction, 1);

  const auto again = save(target(1000));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->Path, joinPath(srcDir, "clip_Brevona_25MB (2).mp4"));
  EXPECT_EQ(save(target(1000)).value_or(Result{}).Path,
            joinPath(srcDir, "clip_Brevona_25MB (3).mp4"));
}

// The search for a free name looks in OutDir alone: the same name beside the source does not push
// the number up to 2.
TEST_F(SaveTest, OutDirHoldsTheFileAndDecidesWhatIsFree) {
  const std::string out = joinPath(root, "out");
  std::filesystem::create_directory(out);
  writeAll(joinPath(srcDir, "clip_Brevona_25MB.mp4"), "beside the source, not in the way");
  Options o = target(1000);
  o.OutDir = out;
  auto r = save(o);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Path, joinPath(out, "clip_Brevona_25MB.mp4"));

  // A relative folder still gives a full path.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(root);
  o.OutDir = "out";
  r = save(o);
  // The working directory is shared by the whole process, so it is restored before the assertion
  // that may leave the test early.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Path, joinPath(out, "clip_Brevona_25MB (2).mp4"));
}

// Choosing a name reserves nothing, so the name can be gone by the time of the copy. The copy must
// notice this by itself and leave the other file untouched.
TEST_F(SaveTest, NameTakenBetweenChoiceAndCopy) {
  const auto chosen = OutputPath(source, "25MB");
  ASSERT_TRUE(chosen);
  writeAll(*chosen, "appeared meanwhile");
  const auto r = copyNoReplace(best, *chosen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "open " + *chosen + ": File exists");
  EXPECT_EQ(readAll(*chosen), "appeared meanwhile");
}

// One byte too many is enough: 1000 against 999. listDir shows hidden names too, so a leftover
// working copy would fail the test just as a named result would.
TEST_F(SaveTest, TooLargeIsRemovedAfterTheSizeCheck) {
  const auto r = save(target(999));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "size check of the saved file failed; the file was removed");
  EXPECT_EQ(listDir(srcDir), std::vector<std::string>{"clip.mov"});
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].fraction, 0.99);
}

// The inner error, with the path that could not be opened, is kept after the general sentence, and
// nothing appears beside the source.
TEST_F(SaveTest, MissingBestFile) {
  std::filesystem::remove(best);
  const auto r = save(target(1000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "could not save the result next to the original: open " + best +
                                   ": No such file or directory");
  EXPECT_EQ(listDir(srcDir), std::vector<std::string>{"clip.mov"});
}

TEST_F(SaveTest, FolderNobodyMayWriteInto) {
  // The process file system accepts no new files, not even from root.
  Options o = target(1000);
  o.OutDir = "/proc";
  const auto r = save(o);
  ASSERT_FALSE(r);
  // Only the start is compared, because the system's reason for the refusal is left open.
  EXPECT_TRUE(r.error().message.starts_with(
      "could not save the result next to the original: open /proc/clip_Brevona_25MB.mp4: "))
      << r.error().message;
}

TEST_F(SaveTest, FolderThisUserMayNotWriteInto) {
  // As root, the save runs as the unprivileged user "nobody" in a child process; any other user
  // is refused by the folder's mode alone.
  const bool root_user = ::geteuid() == 0;
  std::filesystem::permissions(srcDir, std::filesystem::perms(0555));
  if (root_user) {
    // "nobody" must be able to pass through both folders and read the encoded file. Otherwise the
    // save would fail on its way to the input, not at the write-protected folder this test is
    // about.
    for (const auto& p : {root, jobDir})
      std::filesystem::permissions(p, std::filesystem::perms(0755));
    std::filesystem::permissions(best, std::filesystem::perms(0644));
  }
  const std::string want = "could not save the result next to the original: open " +
                           joinPath(srcDir, "clip_Brevona_25MB.mp4") + ": Permission denied";
  const int status = inChild([&] {
    // The group has to change first: once the user is no longer root, the process may not change
    // its group.
    if (root_user && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
    const auto r = save(target(1000));
    if (r) return 11;
    return r.error().message == want ? 0 : 12;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(listDir(srcDir), std::vector<std::string>{"clip.mov"});
  // Deleting clip.mov needs write permission on its folder, so it is given back for TearDown.
  std::filesystem::permissions(srcDir, std::filesystem::perms(0755));
}

// The check reports the folder, "create in", where the save reports the file it could not open.
// Otherwise the two failures read the same, so the user learns of the problem before the long
// encodes.
TEST_F(SaveTest, CheckBeforeTheEncodesTellsWhatTheSaveWouldMeet) {
  // As in the save itself: as root, the check runs as "nobody" in a child process.
  const bool root_user = ::geteuid() == 0;
  std::filesystem::permissions(srcDir, std::filesystem::perms(0555));
  // Only root is opened up here, not jobDir or the encoded file, since the check has to work
  // before there is a result to read.
  if (root_user) std::filesystem::permissions(root, std::filesystem::perms(0755));
  const std::string want =
      "could not save the result next to the original: create in " + srcDir + ": Permission denied";
  const int status = inChild([&] {
    if (root_user && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
    const auto r = checkOutputPlace(source, target(1000));
    if (r) return 11;
    return r.error().message == want ? 0 : 12;
  });
  EXPECT_EQ(status, 0);
  std::filesystem::permissions(srcDir, std::filesystem::perms(0755));
  EXPECT_EQ(listDir(srcDir), std::vector<std::string>{"clip.mov"});

  // A folder that may be written into passes and keeps nothing of the check.
  EXPECT_TRUE(checkOutputPlace(source, target(1000)));
  // Hidden names count here as well, so a trial file left by the check would be seen.
  EXPECT_EQ(listDir(srcDir), std::vector<std::string>{"clip.mov"});
}

} // namespace
} // namespace brevona

namespace brevona {
namespace {

// The names in `dir` that are not hidden.
std::vector<std::string> visible(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& name : listDir(dir))
    if (!name.starts_with(".")) out.push_back(name);
  // Directory order is not defined, so sorting is what lets the tests compare lists of several
  // names.
  std::sort(out.begin(), out.end());
  return out;
}

// Writes `bytes` into the FIFO `path` once its reader has opened it, then calls `before` and
// closes it.
void feedFifo(const std::string& path, std::size_t bytes, const std::function<void()>& before) {
  // Opening a FIFO for writing blocks until a reader opens the other end, so the save has reached
  // its input by the time this returns.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const std::string chunk(4096, 'f');
  for (std::size_t done = 0; done < bytes;) {
    const ssize_t n = ::write(fd, chunk.data(), std::min(chunk.size(), bytes - done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The write end is still open here, so the reader has not met the end of the file and cannot
  // finish its copy. That gives the callback a fixed moment: after the bytes were sent, before the
  // save can complete.
  before();
  ::close(fd);
}

// The kept file is read through a FIFO, so that the save is held half-way, where it is killed.
TEST_F(SaveTest, AKillDuringTheSaveLeavesNothingUnderTheResultsName) {
  std::filesystem::remove(best);
  ASSERT_EQ(::mkfifo(best.c_str(), 0600), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const auto r = save(target(1 << 30));
    ::_exit(r ? 0 : 1);
  }
  // Once a megabyte has gone through a pipe that holds far less, the save is writing its copy.
  feedFifo(best, 1 << 20, [&] { ::kill(pid, SIGKILL); });
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Proves that the child was killed in mid-save; a child that had ended by itself would make the
  // checks below meaningless.
  ASSERT_TRUE(WIFSIGNALED(status));
  // Hidden names are left out on purpose: a killed process cannot tidy up, so a hidden working
  // file may remain, but nothing under a name the user would take for a result.
  EXPECT_EQ(visible(srcDir), std::vector<std::string>{"clip.mov"});
  EXPECT_FALSE(std::filesystem::exists(joinPath(srcDir, "clip_Brevona_25MB.mp4")));
}

TEST_F(SaveTest, ANameTakenWhileTheCopyIsWrittenGivesTheNextFreeName) {
  std::filesystem::remove(best);
  ASSERT_EQ(::mkfifo(best.c_str(), 0600), 0);
  const std::string taken = joinPath(srcDir, "clip_Brevona_25MB.mp4");
  bool madeIt = false;
  std::thread writer([&] {
    feedFifo(best, 5000, [&] {
      // O_EXCL makes this fail if the save already holds the name, so madeIt also shows that the
      // name is not claimed while data is still arriving.
      const int fd = ::open(taken.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) return;
      madeIt = ::write(fd, "theirs", 6) == 6;
      ::close(fd);
    });
  });
  const auto r = save(target(5000));
  // The join comes before madeIt is read, since the writer thread sets it without a lock.
  writer.join();
  ASSERT_TRUE(madeIt) << "the name was free until the copy had been written";
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->Path, joinPath(srcDir, "clip_Brevona_25MB (2).mp4"));
  EXPECT_EQ(r->Size, 5000);
  EXPECT_EQ(readAll(taken), "theirs");
  EXPECT_EQ(readAll(r->Path), std::string(5000, 'f'));
  // In byte order "." comes before "_", and the space of " (2)" before the "." of ".mp4", hence
  // this sequence.
  EXPECT_EQ(visible(srcDir), (std::vector<std::string>{"clip.mov", "clip_Brevona_25MB (2).mp4",
                                                       "clip_Brevona_25MB.mp4"}));
}

// Over the target, the copy never shows under a name at all.
TEST_F(SaveTest, ACopyOverTheTargetIsNeverNamed) {
  std::filesystem::remove(best);
  ASSERT_EQ(::mkfifo(best.c_str(), 0600), 0);
  // Starts as true, so the test fails if the callback never runs.
  bool seen = true;
  std::thread writer([&] {
    // Looks while the reader still waits for more data: all 5000 bytes may have been sent, yet no
    // new visible name may exist.
    feedFifo(best, 5000, [&] { seen = visible(srcDir) != std::vector<std::string>{"clip.mov"}; });
  });
  const auto r = save(target(4999));
  writer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "size check of the saved file failed; the file was removed");
  EXPECT_FALSE(seen);
  // Once the save has returned, the hidden working file must be gone too, so the full listing is
  // used in place of visible().
  EXPECT_EQ(listDir(srcDir), std::vector<std::string>{"clip.mov"});
}

} // namespace
} // namespace brevona
