#pragma once
// Folders of our own in the shared temporary folder. Each is made with mode 0700 by a mkdir that
// fails when the name exists, opened without following links, checked to be ours, and locked
// (flock on its descriptor) for as long as its maker holds it. The marker file inside is written
// after the lock is taken, so a marked folder that nobody holds locked belongs to a process that
// is gone: a later start removes it, whatever its age and whoever got the maker's process id.

#include "common/error.h"

#include <chrono>
#include <string>
#include <string_view>

namespace brevona {

inline constexpr std::string_view kMarkerName = "brevona-temp.marker";

// A folder made by makePrivateDir, locked while this object lives. Destroying it releases the
// lock; removing the folder is the owner's business (before that, so no clean-up can race it).
class PrivateDir {
public:
  PrivateDir() = default;
  PrivateDir(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  PrivateDir(PrivateDir&& other) noexcept;
  PrivateDir& operator=(PrivateDir&& other) noexcept;
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  ~PrivateDir();

  [[nodiscard]] const std::string& path() const { return path_; }
  // The folder's descriptor (close-on-exec): reach what is inside through it.
  [[nodiscard]] int fd() const { return fd_; }

private:
  std::string path_;
  int fd_ = -1;
};

// A folder made by makePrivateDir, held for one scope: on every way out it is removed with
// everything in it, and only then unlocked, so that no other start's clean-up can take it while
// it is in use. A removal that fails is tried again after `pause`, up to `attempts` times in all
// (a child that is still ending may hold the folder for a moment); then the folder is left for a
// later start's clean-up.
class PrivateDirGuard {
public:
  struct Removal {
    int attempts = 1;
    std::chrono::milliseconds pause{0};
  };

  explicit PrivateDirGuard(PrivateDir dir) : dir_(std::move(dir)) {}
  PrivateDirGuard(PrivateDir dir, Removal removal) : dir_(std::move(dir)), removal_(removal) {}
  PrivateDirGuard(const PrivateDirGuard&) = delete;
  PrivateDirGuard& operator=(const PrivateDirGuard&) = delete;
  ~PrivateDirGuard();

  [[nodiscard]] const std::string& path() const { return dir_.path(); }

private:
  PrivateDir dir_; // destroyed after the destructor's removal: the lock goes last
  Removal removal_;
};

// Creates `parent`/`prefix`<random decimal number> with mode 0700 (other numbers are tried while
// the name exists), opens and locks it and writes the marker into it. Errors name the operation
// and the path ("mkdir /tmp/Brevona-1: No space left on device").
[[nodiscard]] Expected<PrivateDir> makePrivateDir(const std::string& parent,
                                                  std::string_view prefix);

// Opens the folder `name` (relative to the folder descriptor `at`, or AT_FDCWD) without following
// a link and checks that it belongs to the current user and that no one else has any access to
// it. Returns the descriptor (close-on-exec); `shown` names the folder in the error.
[[nodiscard]] Expected<int> openOwnDir(int at, const std::string& name, const std::string& shown);

// Fails with a text that says why when another user could rename or replace what is in `dir`, or
// `dir` itself: when a folder that the path passes through belongs to someone other than the
// current user and root, or is writable by others (or by a group that is not the user's own)
// without the sticky bit. A relative `dir` is taken from the working folder as written, and the
// path is followed component by component: the folders that hold a link and the ones a link
// leads through count too. A folder that cannot be looked at passes: making something in it then
// says why. The text names the folder by its path without links.
[[nodiscard]] Status checkSharedFolder(const std::string& dir);

// True when the lock of `fd` (an open folder) cannot be taken: its maker is still running. When
// false, the caller holds the lock until it closes `fd`.
[[nodiscard]] bool lockedElsewhere(int fd);

} // namespace brevona
