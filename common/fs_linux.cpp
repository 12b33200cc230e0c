/*
 * Puts POSIX calls and std::filesystem behind small functions that take paths as std::string.
 * Failures come back in the form the result allows: a text naming the operation, an empty
 * optional, false, -1 with errno as the system call left it, or an errno value as the result
 * itself. The functions share no state, but errno must be read before another call can overwrite
 * it. Descriptors handed out are close-on-exec and are the caller's to close.
 */
#include "common/fs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brevona {

namespace fsys = std::filesystem;

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return "/tmp";
}

Expected<std::string> makeUniqueDir(const std::string& parent, std::string_view prefix) {
  std::random_device rd;
  std::mt19937 gen(rd());
  std::uniform_int_distribution<std::uint32_t> dist;
  for (int tries = 0; tries < 10000; ++tries) {
    std::string path = joinPath(parent, std::string(prefix) + std::to_string(dist(gen)));
    // mkdir both tests and takes the name in one step, so two processes drawing the same number
    // cannot both get the folder. Only EEXIST leads to another draw; a full disk or a missing
    // parent would fail for every name.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return fail("mkdir " + path + ": " + errnoText(errno));
  }
  return fail("mkdir " + joinPath(parent, prefix) + "*: too many names taken");
}

Status removeAll(const std::string& path) {
  std::error_code ec;
  fsys::remove_all(fsys::path(path), ec);
  // A path that is already gone counts as removed, so callers may repeat the call.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail("remove " + path + ": " + ec.message());
  return {};
}

std::optional<std::int64_t> fileSize(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

Expected<std::string> absolutePath(const std::string& path) {
  std::string abs = path;
  if (abs.empty() || abs.front() != '/') {
    std::error_code ec;
    auto cwd = fsys::current_path(ec);
    if (ec) return fail("getwd: " + ec.message());
    abs = joinPath(cwd.string(), path);
  }
  // "a/link/../b" is b beside the link's target, not "a/b": the folder part is left to the file
  // system. The last element stays as given (a link there is followed when the file is opened).
  const std::size_t slash = abs.rfind('/');
  const std::string name = abs.substr(slash + 1);
  // "/x/.." must be resolved whole: keeping ".." as the name would put an unresolved step back on
  // the end. "/x/f" splits into the folder "/x" and the name "f".
  const bool wholePath = name.empty() || name == "." || name == "..";
  // For "/f" the slash is at 0 and the part before it would be empty, so the root is named
  // outright.
  const std::string folder = wholePath ? abs : (slash == 0 ? "/" : abs.substr(0, slash));
  // With a null buffer realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
  if (!real) return abs; // opening it fails the same way, and says why
  return wholePath ? std::string(real.get()) : joinPath(real.get(), name);
}

std::string errnoText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which need not be in buf.
  const char* s = ::strerror_r(err, buf, sizeof buf);
  return s ? std::string(s) : std::string("error ") + std::to_string(err);
}

// May return fewer bytes than asked for, 0 at the end of the file, or -1 with errno set.
long long readSome(int fd, void* buf, std::size_t n) {
  return ::read(fd, buf, n);
}

long long writeSome(int fd, const void* buf, std::size_t n) {
  return ::write(fd, buf, n);
}

std::filesystem::path streamPath(const std::string& path) {
  return {path};
}

bool makeFolders(const std::string& path) {
  std::error_code ec;
  fsys::create_directories(fsys::path(path), ec);
  // The error code decides, not the call's own result, which is false when the folders already
  // exist.
  return !ec;
}

long currentProcessId() {
  return static_cast<long>(::getpid());
}

bool isAbsolutePath(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

bool isNetworkPath(std::string_view /*path*/) {
  return false;
}

bool holdsPathSeparator(std::string_view name) {
  return name.find('/') != std::string_view::npos;
}

int openForReading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// Execute bits are dropped before the umask applies: 0755 & 0666 gives 0644.
int createNewFile(const std::string& path, int mode) {
  // O_EXCL with O_NOFOLLOW: fails on anything already there, a dangling link included.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(mode & 0666));
}

// The name is looked up from the open folder, so renaming that folder meanwhile does not redirect
// the file. Unlike createNewFile, execute bits in `mode` are kept.
int createNewFileAt(int dirFd, const std::string& name, int mode) {
  return ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode & 0777));
}

// Follows a link at the path and empties what is there; `mode` matters only when the file is new.
int createOrTruncate(const std::string& path, int mode) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
}

int removeFile(const std::string& path) {
  return ::unlink(path.c_str());
}

// An existing file at `to` is replaced in one step. Both paths must be on the same file system.
int renameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str());
}

std::optional<FileStat> statPath(const std::string& path, bool follow) {
  struct stat st{};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  FileStat out;
  if (S_ISREG(st.st_mode))
    out.type = FileType::Regular;
  else if (S_ISDIR(st.st_mode))
    out.type = FileType::Directory;
  else if (S_ISLNK(st.st_mode))
    out.type = FileType::Link;
  else
    out.type = FileType::Special;
  out.size = static_cast<std::int64_t>(st.st_size);
  // Only read and write bits are reported, so a 0755 file shows as 0644.
  out.mode = static_cast<int>(st.st_mode & 0666);
  out.device = st.st_dev;
  out.id = st.st_ino;
  return out;
}

int probeCreateIn(const std::string& folder, const std::string& probeName) {
  // O_TMPFILE makes a file without a name, which vanishes on close, so the usual probe leaves
  // nothing in the folder.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  int err = errno;
  // These codes can mean that the kernel or file system lacks O_TMPFILE, which says nothing about
  // the folder, so a named file is tried instead.
  if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) {
    const std::string probe = joinPath(folder, probeName);
    fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return 0;
    }
    err = errno;
    // A taken probe name proves nothing about access, so the permissions are asked for, with the
    // effective ids that creating a file would use.
    if (err == EEXIST && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
      return 0;
  }
  return err;
}

} // namespace brevona
