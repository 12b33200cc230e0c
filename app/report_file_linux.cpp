/*
 * Opens the output folder once and looks up, removes and creates the report relative to that
 * descriptor, so these steps stay in one folder even if its path is renamed or replaced between
 * them.
 */
#include "app/report_file.h"

#include "app/test_mode.h"
#include "common/fs.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace brevona {
namespace {

// Closes a descriptor on every way out.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

} // namespace

Expected<int> createReport(const std::string& outDir, const std::string& source) {
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec); // if it fails, opening the folder says so
  const std::string path = joinPath(outDir, kReportName);
  const FdCloser dir{::open(outDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return fail("open " + outDir + ": " + errnoText(errno));

  const std::string name(kReportName);
  struct stat old{};
  if (::fstatat(dir.fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(old.st_mode))
      return fail(path + " exists and is not a regular file (a link, a folder or a device); it "
                         "is left as it is");
    struct stat src{};
    // Device and inode numbers identify the file whatever path it was given by, hard links
    // included; when stat on the source fails, this test is skipped.
    if (::stat(source.c_str(), &src) == 0 && src.st_dev == old.st_dev && src.st_ino == old.st_ino)
      return fail(path + " is the source; it is left as it is");
    if (::unlinkat(dir.fd, name.c_str(), 0) != 0)
      return fail("remove the older report " + path + ": " + errnoText(errno));
  } else if (errno != ENOENT) {
    return fail("stat " + path + ": " + errnoText(errno));
  }
  // O_EXCL makes this fail if the name has come back since the removal. The caller owns the
  // descriptor returned; only the folder's is closed here.
  const int fd =
      ::openat(dir.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail("create " + path + ": " + errnoText(errno));
  return fd;
}

} // namespace brevona
