#include "engine/publish_file.h"

#include "common/fs.h"
#include "common/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace brevona {
namespace {

// How often a name may be taken under our hands before the save gives up.
constexpr int kNameAttempts = 1000;

std::string sysError(std::string_view op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + errnoText(err);
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file while it has no name of its own: unnamed, or under a hidden name in the folder.
struct Unnamed {
  UniqueFd fd;
  std::string hidden; // empty for an unnamed file

  void discard(int dir) const {
    if (!hidden.empty()) ::unlinkat(dir, hidden.c_str(), 0);
  }
};

Expected<int> openUnnamed(int dir, const std::string& first, mode_t mode, Unnamed& file) {
  file.fd.reset(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (file.fd.get() >= 0) return 0;
  const int err = errno;
  if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL)
    return fail(sysError("open", first, err));
  std::random_device rd;
  for (int tries = 0; tries < 100; ++tries) {
    // Appended, not "literal" + string: GCC 12's optimiser warns falsely (-Wrestrict) on that.
    std::string name(1, '.');
    name += lastPathComponent(first);
    name += ".part-";
    name += std::to_string(rd());
    file.fd.reset(
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.fd.get() >= 0) {
      file.hidden = std::move(name);
      return 0;
    }
    if (errno != EEXIST) break;
  }
  return fail(sysError("open", first, errno));
}

// Gives the file the name `name` in `dir` unless something is there; errno on failure.
int nameIt(int dir, Unnamed& file, const std::string& name) {
  if (file.hidden.empty()) {
    // The unnamed file is linked through its /proc entry; AT_EMPTY_PATH would need a privilege.
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd.get());
    if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return errno;
    return ::linkat(file.fd.get(), "", dir, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
  }
  if (::renameat2(dir, file.hidden.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
    file.hidden.clear();
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link never replaces either.
  if (::linkat(dir, file.hidden.c_str(), dir, name.c_str(), 0) != 0) return errno;
  ::unlinkat(dir, file.hidden.c_str(), 0);
  file.hidden.clear();
  return 0;
}

} // namespace

Expected<std::string> publishCopy(const std::string& from, mode_t mode, const FreeNameFn& freeName,
                                  const AcceptFn& accept) {
  auto dest = freeName();
  if (!dest) return dest;
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(sysError("open", from, errno));
  const std::string folder = folderOf(*dest);
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(sysError("open", *dest, errno));

  Unnamed file;
  if (auto opened = openUnnamed(dir.get(), *dest, mode & 0666, file); !opened)
    return std::unexpected(opened.error());
  bool reading = false;
  if (const int err = copyAll(in.get(), file.fd.get(), reading); err != 0) {
    file.discard(dir.get());
    return fail(sysError(reading ? "read" : "write", reading ? from : *dest, err));
  }
  // On disk before it has a name: a crash after the naming must not leave a hole under it.
  if (::fsync(file.fd.get()) != 0) {
    const int err = errno;
    file.discard(dir.get());
    return fail(sysError("write", *dest, err));
  }
  struct stat st{};
  if (::fstat(file.fd.get(), &st) != 0) {
    const int err = errno;
    file.discard(dir.get());
    return fail(sysError("stat", *dest, err));
  }
  if (auto ok = accept(static_cast<std::int64_t>(st.st_size)); !ok) {
    file.discard(dir.get());
    return std::unexpected(ok.error());
  }

  for (int attempt = 1;; ++attempt) {
    const int err = nameIt(dir.get(), file, lastPathComponent(*dest));
    if (err == 0) break;
    if (err != EEXIST || attempt >= kNameAttempts) {
      file.discard(dir.get());
      return fail(sysError("link", *dest, err));
    }
    // Taken since it was chosen: the next free name, rather than losing the encodes.
    dest = freeName();
    if (!dest) {
      file.discard(dir.get());
      return dest;
    }
  }
  (void)::fsync(dir.get()); // the name itself on disk; the file is complete either way
  if (!file.fd.close()) {
    const int err = errno;
    ::unlinkat(dir.get(), lastPathComponent(*dest).c_str(), 0);
    return fail(sysError("close", *dest, err));
  }
  return dest;
}

} // namespace brevona
