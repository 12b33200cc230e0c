#include "app/report_file.h"

// Windows' half: the report is made with CREATE_NEW and looked at without following a link or a
// junction.

#include "app/test_mode.h"
#include "common/fs.h"

#include <cerrno>

namespace brevona {

Expected<int> createReport(const std::string& outDir, const std::string& source) {
  (void)makeFolders(outDir); // if it fails, making the report says so
  const std::string path = joinPath(outDir, kReportName);
  if (const auto old = statPath(path, false)) {
    if (old->type != FileType::Regular)
      return fail(path + " exists and is not a regular file (a link, a folder or a device); it "
                         "is left as it is");
    const auto src = statPath(source, true);
    if (src && src->device == old->device && src->id == old->id)
      return fail(path + " is the source; it is left as it is");
    if (removeFile(path) != 0)
      return fail("remove the older report " + path + ": " + errnoText(errno));
  } else if (errno != ENOENT) {
    return fail("stat " + path + ": " + errnoText(errno));
  }
  const int fd = createNewFile(path, 0644);
  if (fd < 0) return fail("create " + path + ": " + errnoText(errno));
  return fd;
}

} // namespace brevona
