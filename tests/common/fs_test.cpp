/*
 * Checks the path and folder helpers, first those that work on the text alone and then those that
 * ask the file system. The text cases are tables of input and wanted result. The others build real
 * folders and symbolic links under a fresh unique folder and remove it at the end. Two tests
 * change state of the whole process, the working directory and TMPDIR, and put it back afterwards.
 */
#include "common/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace brevona {
namespace {

namespace fsys = std::filesystem;

// Trailing slashes are dropped before the name is taken, a path of nothing but slashes gives "/",
// and an empty path stays empty.
TEST(FsTest, LastPathComponentTakesTheNameAfterTheLastSlash) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/home/a/clip.mp4", "clip.mp4"},
      {"clip.mp4", "clip.mp4"},
      {"/clip", "clip"},
      {"/home/a/dir/", "dir"},
      {"/home/a/dir//", "dir"},
      {"/", "/"},
      {"//", "/"},
      {"", ""},
      {"/v/\xff\xfe.mp4", "\xff\xfe.mp4"}, // bytes, not characters
  };
  for (const auto& c : cases)
    EXPECT_EQ(lastPathComponent(c.path), c.want) << c.path;
}

// Works on the text alone, so none of these paths has to exist. In "a/../.." the first ".."
// cancels "a" and the second has nothing left to cancel, so it stays; at the root it is dropped
// instead.
TEST(FsTest, CleanPathReducesElements) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/a//b/./c/../d", "/a/b/d"},
      {"a/../..", ".."},
      {"/..", "/"},
      {"", "."},
      {"./x/", "x"},
      {"/tmp/", "/tmp"},
      {"a/b/..", "a"},
      {"//", "/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(FsTest, UniqueDirIsPrivateAndNewAndRemovalKeepsLinkTargets) {
  auto base = makeUniqueDir(tempDir(), "fs-test-");
  ASSERT_TRUE(base) << base.error().message;
  auto a = makeUniqueDir(*base, "Brevona-job-");
  auto b = makeUniqueDir(*base, "Brevona-job-");
  ASSERT_TRUE(a && b);
  // Both calls used the same parent and prefix, so the difference has to come from the part that
  // makeUniqueDir adds.
  EXPECT_NE(*a, *b);
  struct stat st{};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link inside the folder to a file outside it: removal takes the link, not the target.
  std::string outside = joinPath(*base, "keep.txt");
  std::ofstream(outside) << "keep";
  fsys::create_symlink(outside, joinPath(*a, "link"));
  EXPECT_TRUE(removeAll(*a));
  EXPECT_FALSE(fsys::exists(*a));
  EXPECT_TRUE(fsys::exists(outside));
  EXPECT_TRUE(removeAll(*a)) << "a missing folder counts as removed";

  EXPECT_EQ(fileSize(outside), 4);
  // A missing file is told apart from an empty one, which has a size of 0.
  EXPECT_EQ(fileSize(joinPath(*base, "missing")), std::nullopt);
  EXPECT_TRUE(removeAll(*base));
}

TEST(FsTest, AbsolutePathIsWhatTheSystemOpens) {
  auto base = makeUniqueDir(tempDir(), "fs-test-");
  ASSERT_TRUE(base) << base.error().message;
  // The temporary folder may itself be reached through a link, and the wanted paths below are
  // resolved ones, so they are built from the real path. With a null buffer realpath allocates the
  // result, which has to be freed.
  char* realBase = ::realpath(base->c_str(), nullptr);
  ASSERT_TRUE(realBase);
  const std::string b = realBase;
  std::free(realBase);
  fsys::create_directories(b + "/real/sub");
  fsys::create_directories(b + "/a");
  // The link leads to a folder with a different parent, so the two readings of ".." differ: the
  // system goes from a/link to real/sub and then up to real, while cancelling the text would end
  // in a.
  fsys::create_directory_symlink(b + "/real/sub", b + "/a/link");
  std::ofstream(b + "/real/clip.mp4") << "x";
  fsys::create_symlink(b + "/real/clip.mp4", b + "/a/named.mp4");
  const std::string cwd = fsys::current_path();
  // The relative cases and the empty path are resolved against this folder.
  fsys::current_path(b + "/a");
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {b + "/a/link/../clip.mp4", b + "/real/clip.mp4"}, // not b/a/clip.mp4
      {"link/../clip.mp4", b + "/real/clip.mp4"},
      {"link/./..//clip.mp4", b + "/real/clip.mp4"},
      {"named.mp4", b + "/a/named.mp4"}, // the name is kept; opening it follows the link
      {"link/..", b + "/real"},
      {".", b + "/a"},
      {"", b + "/a"},
      {"/", "/"},
      // A folder that does not exist: the path as the system would try it, unchanged.
      {"missing/../clip.mp4", b + "/a/missing/../clip.mp4"},
  };
  for (const auto& c : cases) {
    auto got = absolutePath(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.want) << '"' << c.in << '"';
  }
  fsys::current_path(cwd);
  EXPECT_TRUE(removeAll(*base));
}

TEST(FsTest, TempDirFollowsTmpdir) {
  const char* old = std::getenv("TMPDIR");
  // The text is copied before setenv replaces the variable; afterwards the old pointer only tells
  // whether there was one.
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/some/where", 1);
  EXPECT_EQ(tempDir(), "/some/where");
  ::setenv("TMPDIR", "", 1);
  // An empty TMPDIR counts as none, so the default applies.
  EXPECT_EQ(tempDir(), "/tmp");
  // A variable that was unset is removed again, not left behind as an empty one.
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

} // namespace
} // namespace brevona
