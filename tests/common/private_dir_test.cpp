/*
 * Follows a private folder through the life of its guard: made under a parent of the test's own,
 * locked while the guard lives, and gone with all its contents once the guard leaves scope. The
 * fixture supplies the parent and a probe that asks about the lock from outside the guard.
 */
#include "common/private_dir.h"

#include "common/fs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace brevona {
namespace {

namespace fsys = std::filesystem;

class PrivateDirGuardTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto made = makeUniqueDir(tempDir(), "brevona-guard-test-");
    ASSERT_TRUE(made) << made.error().message;
    parent_ = *made;
  }
  void TearDown() override { (void)removeAll(parent_); }

  // Whether someone else holds the folder's lock, asked through a descriptor of our own.
  static bool heldElsewhere(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened counts as not held, so a true answer proves that the folder
    // was there too.
    if (fd < 0) return false;
    const bool held = lockedElsewhere(fd);
    ::close(fd);
    return held;
  }

  std::string parent_;
};

TEST_F(PrivateDirGuardTest, HoldsTheLockAndRemovesEverythingOnTheWayOut) {
  // Once with the default settings and once with explicit ones; both must end with the folder
  // gone.
  const PrivateDirGuard::Removal removals[] = {{}, {3, std::chrono::milliseconds(0)}};
  for (const auto& removal : removals) {
    std::string path;
    {
      auto dir = makePrivateDir(parent_, "held-");
      ASSERT_TRUE(dir) << dir.error().message;
      const PrivateDirGuard guard(std::move(*dir), removal);
      // Copied out because the guard no longer exists when the path is checked below.
      path = guard.path();
      fsys::create_directories(path + "/a/b");
      std::ofstream(path + "/a/b/file") << "x";
      fsys::create_symlink(parent_, path + "/link"); // removed, never followed
      EXPECT_TRUE(heldElsewhere(path));
    }
    // Looks at the path itself without following it, so even a dangling link left there would
    // count as existing.
    EXPECT_FALSE(fsys::exists(fsys::symlink_status(path))) << removal.attempts;
    EXPECT_TRUE(fsys::is_directory(parent_));
  }
}

} // namespace
} // namespace brevona
