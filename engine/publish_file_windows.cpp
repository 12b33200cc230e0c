/*
 * Copies a file into the folder of the first free name and only then gives it that name, so no
 * reader finds a half-written file there. The caller steers this through two callbacks: freeName
 * is asked before anything is opened and again after each collision, accept once with the byte
 * count, when the copy is flushed and closed but still unnamed.
 */
#include "engine/publish_file.h"

// Windows' half: the copy is made under a hidden temporary name in the folder (CREATE_NEW),
// flushed, and then moved to the free name without replacing anything; on every failure it is
// removed.

#include "common/fs.h"
#include "common/win32_support.h"

#include <cerrno>
#include <io.h>
#include <random>
#include <vector>

namespace brevona {
namespace {

std::string sysError(std::string_view op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + errnoText(err);
}

std::string folderOf(const std::string& path) {
  // "/v/a.mp4" gives "/v", "a.mp4" gives "."; for "/a.mp4" the slash itself is kept, as cutting it
  // would leave an empty folder.
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace

Expected<std::string> publishCopy(const std::string& from, mode_t mode, const FreeNameFn& freeName,
                                  const AcceptFn& accept) {
  auto first = freeName();
  if (!first) return std::unexpected(first.error());
  const int in = openForReading(from);
  if (in < 0) return fail(sysError("open", from, errno));
  std::random_device rd;
  std::string temp;
  int out = -1;
  for (int tries = 0; tries < 100 && out < 0; ++tries) {
    // The temporary file sits in the destination's folder because a move without
    // MOVEFILE_COPY_ALLOWED cannot cross volumes.
    temp = joinPath(folderOf(*first), ".Brevona-part-" + std::to_string(currentProcessId()) + "-" +
                                          std::to_string(rd()));
    out = createNewFile(temp, static_cast<int>(mode));
    // Only a name clash is worth another random number; other errors would just repeat.
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    // Saved first, since _close may overwrite errno.
    const int err = errno;
    ::_close(in);
    return fail(sysError("create", temp, err));
  }
  const auto dropTemp = [&] { (void)removeFile(temp); };
  std::vector<char> buf(1 << 16);
  std::int64_t size = 0;
  for (;;) {
    const auto n = readSome(in, buf.data(), buf.size());
    if (n < 0) {
      const int err = errno;
      ::_close(in);
      ::_close(out);
      dropTemp();
      return fail(sysError("read", from, err));
    }
    if (n == 0) break;
    for (long long done = 0; done < n;) {
      const auto w = writeSome(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) {
        // A write of 0 bytes sets no errno, so it is reported as a full disk.
        const int err = w < 0 ? errno : ENOSPC;
        ::_close(in);
        ::_close(out);
        dropTemp();
        return fail(sysError("write", temp, err));
      }
      done += w;
    }
    size += n;
  }
  ::_close(in);
  const bool flushed = ::FlushFileBuffers(win32::handleOf(out)) != 0;
  const int flushErr = flushed ? 0 : win32::errnoOf(::GetLastError());
  // _close stands first so that it runs even after a failed flush; the flush error, being the
  // earlier one, is then reported.
  if (::_close(out) != 0 || !flushed) {
    dropTemp();
    return fail(sysError("write", temp, flushed ? errno : flushErr));
  }
  if (auto ok = accept(size); !ok) {
    dropTemp();
    return std::unexpected(ok.error());
  }
  // Without MOVEFILE_REPLACE_EXISTING the move fails on anything at the name: then the next free
  // name is asked for.
  Expected<std::string> name = std::move(first);
  for (int tries = 0; tries < 1000; ++tries) {
    if (::MoveFileExW(win32::systemPath(temp).c_str(), win32::systemPath(*name).c_str(),
                      MOVEFILE_WRITE_THROUGH))
      return *name;
    const DWORD err = ::GetLastError();
    // Both codes mean the name was taken meanwhile; anything else ends the save.
    if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) {
      dropTemp();
      return fail(sysError("rename", *name, win32::errnoOf(err)));
    }
    name = freeName();
    if (!name) {
      dropTemp();
      return std::unexpected(name.error());
    }
  }
  dropTemp();
  return fail(sysError("rename", *name, EEXIST));
}

} // namespace brevona
