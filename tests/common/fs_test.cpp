#include "common/fs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace brevona {
namespace {

namespace fsys = std::filesystem;

TEST(FsTest, CleanPathReducesElements) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/a//b/./c/../d", "/a/b/d"}, {"a/../..", ".."}, {"/..", "/"},   {"", "."},
      {"./x/", "x"},                {"/tmp/", "/tmp"}, {"a/b/..", "a"}, {"//", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(FsTest, UniqueDirIsPrivateAndNewAndRemovalKeepsLinkTargets) {
  auto base = makeUniqueDir(tempDir(), "fs-test-");
  ASSERT_TRUE(base) << base.error().message;
  auto a = makeUniqueDir(*base, "Brevona-job-");
  auto b = makeUniqueDir(*base, "Brevona-job-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  struct stat st {};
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
  EXPECT_EQ(fileSize(joinPath(*base, "missing")), std::nullopt);
  EXPECT_TRUE(removeAll(*base));
}

TEST(FsTest, TempDirFollowsTmpdir) {
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/some/where", 1);
  EXPECT_EQ(tempDir(), "/some/where");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(tempDir(), "/tmp");
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

} // namespace
} // namespace brevona
