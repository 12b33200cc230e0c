#include "common/private_dir.h"

#include "common/fs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <random>
#include <string_view>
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

namespace {

// The most links a path may pass through, as the kernel allows.
constexpr int kMaxLinks = 40;

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) out.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

} // namespace

Status checkSharedFolder(const std::string& dir) {
  // A relative path is taken from the working folder as written: a link on the way can be
  // swapped by whoever may change the folder that holds it, so every folder the path passes
  // through is looked at, the ones that hold a link and those a link leads through included.
  std::string start = dir;
  if (start.empty() || start.front() != '/') {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return {};
    start = std::string(cwd.get()) + "/" + start;
  }
  std::vector<std::string> todo = components(start);
  std::reverse(todo.begin(), todo.end()); // taken from the back
  std::string at = "/";                   // no link in it: every step so far was resolved
  int links = 0;
  for (;;) {
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    if (const std::string why = openToOthers(st); !why.empty())
      return fail(at + " can be changed by other users (" + why +
                  "); set TMPDIR to a folder of your own");
    if (todo.empty()) return {};
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      at = parentOf(at);
      continue;
    }
    const std::string next = at == "/" ? "/" + name : at + "/" + name;
    if (::lstat(next.c_str(), &st) != 0) return {}; // making something in it then says why
    if (!S_ISLNK(st.st_mode)) {
      at = next;
      continue;
    }
    if (++links > kMaxLinks) return {};
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n <= 0) return {};
    target.resize(static_cast<std::size_t>(n));
    if (target.front() == '/') at = "/";
    auto more = components(target);
    todo.insert(todo.end(), more.rbegin(), more.rend());
  }
}

bool lockedElsewhere(int fd) {
  // Any failure counts as held: a folder is removed only when its lock was actually taken.
  return ::flock(fd, LOCK_EX | LOCK_NB) != 0;
}

} // namespace brevona
