#include "common/private_dir.h"

#include "common/fs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace brevona {
namespace {

// The user's own group in the usual "user private group" form: our primary group, named as we
// are, with no other listed member. Group write on such a folder lets no one else in.
bool isOwnGroup(gid_t gid) {
  if (gid != ::getegid()) return false;
  std::vector<char> buf(65536);
  passwd pw{};
  passwd* pwp = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size() / 2, &pwp) != 0 || !pwp) return false;
  const std::string user = pw.pw_name;
  group gr{};
  group* grp = nullptr;
  if (::getgrgid_r(gid, &gr, buf.data() + buf.size() / 2, buf.size() / 2, &grp) != 0 || !grp)
    return false;
  if (user != gr.gr_name) return false;
  for (char** m = gr.gr_mem; m && *m; ++m)
    if (user != *m) return false;
  return true;
}

// Why another user could change entries of the folder `st`, or nothing.
std::string openToOthers(const struct stat& st) {
  const uid_t me = ::geteuid();
  if (st.st_uid != me && st.st_uid != 0)
    return "it belongs to the user with id " + std::to_string(st.st_uid);
  if (st.st_mode & S_ISVTX) return {}; // only an entry's owner may rename or remove it
  if (st.st_mode & S_IWOTH) return "it is writable by every user and has no sticky bit";
  if ((st.st_mode & S_IWGRP) && !isOwnGroup(st.st_gid))
    return "it is writable by its group and has no sticky bit";
  return {};
}

} // namespace

PrivateDir::PrivateDir(PrivateDir&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

PrivateDir& PrivateDir::operator=(PrivateDir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PrivateDir::~PrivateDir() {
  if (fd_ >= 0) ::close(fd_);
}

PrivateDirGuard::~PrivateDirGuard() {
  for (int attempt = 1;; ++attempt) {
    if (removeAll(dir_.path()) || attempt >= removal_.attempts) return;
    std::this_thread::sleep_for(removal_.pause);
  }
}

Expected<int> openOwnDir(int at, const std::string& name, const std::string& shown) {
  const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat st{};
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return fail(shown + " is a symbolic link, not a private folder of this user");
    return fail("open " + shown + ": " + errnoText(err));
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail("stat " + shown + ": " + errnoText(err));
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    return fail(shown + " is not a private folder of this user");
  }
  return fd;
}

Expected<PrivateDir> makePrivateDir(const std::string& parent, std::string_view prefix) {
  std::random_device rd;
  std::mt19937 gen(rd());
  std::uniform_int_distribution<std::uint32_t> dist;
  for (int tries = 0; tries < 10000; ++tries) {
    std::string path = joinPath(parent, std::string(prefix) + std::to_string(dist(gen)));
    if (::mkdir(path.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return fail("mkdir " + path + ": " + errnoText(errno));
    }
    auto fd = openOwnDir(AT_FDCWD, path, path);
    if (!fd) return std::unexpected(fd.error()); // not ours: someone else's now, leave it
    PrivateDir dir(std::move(path), *fd);
    // Mode 0700 whatever the umask took away: the owner must be able to enter it.
    if (::fchmod(dir.fd(), 0700) != 0 || ::flock(dir.fd(), LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::rmdir(dir.path().c_str());
      return fail("lock " + dir.path() + ": " + errnoText(err));
    }
    // Without the marker a later start waits for the folder to age instead; nothing worse.
    const int marker = ::openat(dir.fd(), std::string(kMarkerName).c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (marker >= 0) ::close(marker);
    return dir;
  }
  return fail("mkdir " + joinPath(parent, prefix) + "*: too many names taken");
}

Status checkSharedFolder(const std::string& dir) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr), &std::free);
  if (!real) return {};
  // Every folder above the real one, and every folder on the way as written: a link on the way
  // can be replaced by whoever may change the folder that holds it.
  std::vector<std::string> folders;
  for (std::string path = real.get();;) {
    folders.push_back(path);
    if (path == "/") break;
    const auto slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  if (!dir.empty() && dir.front() == '/') {
    for (std::size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1))
      folders.push_back(dir.substr(0, at));
  }
  for (const auto& path : folders) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (const std::string why = openToOthers(st); !why.empty()) {
      std::unique_ptr<char, decltype(&std::free)> shown(::realpath(path.c_str(), nullptr),
                                                        &std::free);
      return fail(std::string(shown ? shown.get() : path.c_str()) +
                  " can be changed by other users (" + why +
                  "); set TMPDIR to a folder of your own");
    }
  }
  return {};
}

bool lockedElsewhere(int fd) {
  // Any failure counts as held: a folder is removed only when its lock was actually taken.
  return ::flock(fd, LOCK_EX | LOCK_NB) != 0;
}

} // namespace brevona
