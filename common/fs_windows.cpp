// Windows' half of common/fs.h: wide calls on the paths of common/win32_support.h, new files with
// CREATE_NEW, nothing reached through a junction or a symbolic link where a file is made or
// removed.

#include "common/fs.h"

#include "common/win32_support.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <vector>

namespace brevona {

using win32::systemPath;
using win32::widen;

namespace {

// Lets other programs read, write, rename or delete the file while our handle is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// True for every kind of reparse point, not only for symbolic links and junctions.
bool isLink(DWORD attrs) {
  return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Removes `path` (its attributes `attrs`): a link or junction itself, a folder after what is in it.
bool removeTree(const std::wstring& path, DWORD attrs) {
  // Must come before the folder test: a junction carries the folder attribute too, and walking
  // into it would delete the contents of its target.
  if (isLink(attrs)) {
    // A junction or a folder link is removed as a folder, a file link as a file: neither is
    // followed.
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return ::RemoveDirectoryW(path.c_str()) != 0;
    return ::DeleteFileW(path.c_str()) != 0;
  }
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    // DeleteFileW refuses a read-only file, so the attribute is cleared first. If clearing fails,
    // the delete below fails and reports it.
    if (attrs & FILE_ATTRIBUTE_READONLY)
      ::SetFileAttributesW(path.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    return ::DeleteFileW(path.c_str()) != 0;
  }
  WIN32_FIND_DATAW fd{};
  // The basic level leaves out the short 8.3 names, which are not needed here.
  HANDLE find = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &fd,
                                   FindExSearchNameMatch, nullptr, 0);
  bool ok = true;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring_view name = fd.cFileName;
      // Following these two would recurse into the folder itself and into its parent.
      if (name == L"." || name == L"..") continue;
      // One entry that cannot be removed does not stop the walk; the rest still goes.
      if (!removeTree(path + L"\\" + fd.cFileName, fd.dwFileAttributes)) ok = false;
    } while (::FindNextFileW(find, &fd));
    ::FindClose(find);
  }
  const DWORD saved = ::GetLastError();
  // This call decides the result. It works only on an empty folder, so success means every entry
  // is gone, even one whose removal failed above because something else deleted it first.
  if (::RemoveDirectoryW(path.c_str())) return true;
  if (!ok) ::SetLastError(saved);
  return false;
}

std::string lastErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the argument receives the address of a buffer made by the system, hence
  // the cast and the LocalFree below. IGNORE_INSERTS is needed because no arguments are passed for
  // placeholders in the message.
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? win32::narrow(std::wstring_view(buf, n)) : std::string();
  if (buf) ::LocalFree(buf);
  // System messages end in a full stop and a line break, which would look odd inside a longer
  // error text.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
    text.pop_back();
  // A code without a message still says something: 12345 would become "error 12345".
  return text.empty() ? "error " + std::to_string(code) : text;
}

// Opens through CreateFileW but reports in the POSIX way: a C runtime descriptor, or -1 with errno
// set. `access` and `crtFlags` describe the same rights to the two layers and have to agree.
int openWith(const std::string& path, DWORD access, DWORD disposition, DWORD flags, int crtFlags) {
  HANDLE h = ::CreateFileW(systemPath(path).c_str(), access, kShareAll, nullptr, disposition, flags,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Read at once, since the attribute query below may overwrite the last error.
    const DWORD err = ::GetLastError();
    // A folder where a file was asked for.
    if (err == ERROR_ACCESS_DENIED) {
      // CreateFileW answers "access denied" for a folder opened without backup semantics, the same
      // code as for missing rights. The attributes tell the two apart, so that callers get EISDIR
      // as on Linux.
      const DWORD attrs = ::GetFileAttributesW(systemPath(path).c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
          disposition != CREATE_NEW) {
        errno = EISDIR;
        return -1;
      }
    }
    errno = win32::errnoOf(err);
    return -1;
  }
  return win32::descriptorFor(h, crtFlags);
}

} // namespace

std::string tempDir() {
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  // On success the result is the length without the terminator; when the buffer is too small it is
  // the size needed. With MAX_PATH at 260 the buffer holds 262 characters, so 261 is the longest
  // real length and 262 or more means nothing usable was written.
  std::string out = n > 0 && n <= MAX_PATH + 1 ? win32::programPath(std::wstring_view(buf, n)) : "";
  // Stops at three characters to keep the slash of "C:/", since "C:" alone means the current
  // folder of that drive. "C:/Temp/" becomes "C:/Temp".
  while (out.size() > 3 && out.back() == '/')
    out.pop_back();
  return out.empty() ? "C:/Windows/Temp" : out;
}

Expected<std::string> makeUniqueDir(const std::string& parent, std::string_view prefix) {
  std::random_device rd;
  std::mt19937 gen(rd());
  std::uniform_int_distribution<std::uint32_t> dist;
  for (int tries = 0; tries < 10000; ++tries) {
    std::string path = joinPath(parent, std::string(prefix) + std::to_string(dist(gen)));
    // Creation is the test for a free name, as in the Linux half. Without a security descriptor
    // the folder takes its access rights from its parent.
    if (::CreateDirectoryW(systemPath(path).c_str(), nullptr)) return path;
    const DWORD err = ::GetLastError();
    // CreateDirectoryW reports a taken name with this code, while CREATE_NEW in CreateFileW uses
    // ERROR_FILE_EXISTS.
    if (err != ERROR_ALREADY_EXISTS)
      return fail("mkdir " + path + ": " + errnoText(win32::errnoOf(err)));
  }
  return fail("mkdir " + joinPath(parent, prefix) + "*: too many names taken");
}

Status removeAll(const std::string& path) {
  const std::wstring w = systemPath(path);
  // For a link these are the attributes of the link itself, which lets removeTree take the link
  // and leave its target alone.
  const DWORD attrs = ::GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return fail("remove " + path + ": " + lastErrorText(err));
  }
  if (!removeTree(w, attrs)) {
    const DWORD err = ::GetLastError();
    // The tree may have vanished between the attribute query and the removal; that counts as done
    // too.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return fail("remove " + path + ": " + lastErrorText(err));
  }
  return {};
}

std::optional<std::int64_t> fileSize(const std::string& path) {
  auto st = statPath(path, true);
  if (!st) return std::nullopt;
  return st->size;
}

// Works on the text alone: ".." is folded without looking at the disk, so "a/link/../b" becomes
// "a/b" under the working folder, unlike on Linux. The path need not exist.
Expected<std::string> absolutePath(const std::string& path) {
  std::wstring w = widen(path);
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  // With no buffer the call returns the size including the terminator, the second call the length
  // without it: for "C:\a" first 5, then 4.
  const DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return fail("getwd: " + lastErrorText(::GetLastError()));
  std::wstring full(n, L'\0');
  const DWORD got = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  // A result of `n` or more means the path grew between the calls, as when another thread changed
  // the working folder.
  if (got == 0 || got >= n) return fail("getwd: " + lastErrorText(::GetLastError()));
  full.resize(got);
  return win32::programPath(full);
}

std::string errnoText(int err) {
  char buf[256];
  if (::strerror_s(buf, sizeof buf, err) != 0) return "error " + std::to_string(err);
  return buf;
}

long long readSome(int fd, void* buf, std::size_t n) {
  // _read takes an unsigned count and returns an int, so a request is capped at 1,073,741,824
  // bytes. A larger one comes back short, and the caller has to loop.
  return ::_read(fd, buf, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}

long long writeSome(int fd, const void* buf, std::size_t n) {
  // Capped like readSome; a caller with more to write continues from the returned count.
  return ::_write(fd, buf, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}

std::filesystem::path streamPath(const std::string& path) {
  return {systemPath(path)};
}

bool makeFolders(const std::string& path) {
  const std::wstring w = systemPath(path);
  DWORD attrs = ::GetFileAttributesW(w.c_str());
  // Something that exists ends the recursion: a folder is success, a file in its place is failure.
  if (attrs != INVALID_FILE_ATTRIBUTES) return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The folder above first; the root of a drive or share always exists.
  const std::size_t slash = path.find_last_of('/');
  // "C:/a/b" first makes "C:/a"; there the part above is "C:", whose colon stops the recursion.
  // Only forward slashes are split on.
  if (slash != std::string::npos && slash > 0) {
    const std::string above = path.substr(0, slash);
    if (!above.empty() && above.back() != ':' && !makeFolders(above)) return false;
  }
  if (::CreateDirectoryW(w.c_str(), nullptr)) return true;
  // Another process may have made the folder since the check at the top.
  return ::GetLastError() == ERROR_ALREADY_EXISTS;
}

long currentProcessId() {
  return static_cast<long>(::GetCurrentProcessId());
}

// "C:x" and "/x" are not absolute here, because both depend on a current folder or drive. Two
// leading separators, or a letter, colon and separator, are required.
bool isAbsolutePath(std::string_view path) {
  if (path.size() >= 2 && (path[0] == '/' || path[0] == '\\') &&
      (path[1] == '/' || path[1] == '\\'))
    return true;
  // The cast matters for bytes of 128 and above, which may be negative as char and are then not
  // valid input for isalpha.
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path[2] == '/' || path[2] == '\\');
}

bool isNetworkPath(std::string_view path) {
  const auto sep = [](char c) { return c == '/' || c == '\\'; };
  // "//server/share" passes; "//" is too short, and "///x" has no server name after the two
  // separators.
  return path.size() >= 3 && sep(path[0]) && sep(path[1]) && !sep(path[2]);
}

bool holdsPathSeparator(std::string_view name) {
  // The colon counts as well: "C:x" would lead to another drive, and "a:b" names a stream inside
  // the file "a".
  return name.find_first_of("/\\:") != std::string_view::npos;
}

int openForReading(const std::string& path) {
  return openWith(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, _O_RDONLY);
}

// Of `mode` only the write bits matter: 0644 & 0222 leaves 0200, a normal file, while 0444 leaves
// 0 and makes it read-only. The returned descriptor can still write, as the attribute affects
// later opens.
int createNewFile(const std::string& path, int mode) {
  // CREATE_NEW fails on anything at the name, a link included; a new file is never a link.
  const DWORD attrs = (mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  return openWith(path, GENERIC_WRITE, CREATE_NEW, attrs | FILE_FLAG_OPEN_REPARSE_POINT, _O_WRONLY);
}

int createNewFileAt(int dirFd, const std::string& name, int mode) {
  // The folder by its handle's own path, so that the file lands where the handle is.
  HANDLE dir = win32::handleOf(dirFd);
  if (dir == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // Room for the longest path the wide calls accept, about 32,767 characters, so one call is
  // enough.
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(dir, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= buf.size()) return win32::failWithLastError();
  buf.resize(n);
  return createNewFile(joinPath(win32::programPath(buf), name), mode);
}

// An existing file is emptied. A folder at the path yields EISDIR through openWith.
int createOrTruncate(const std::string& path, int /*mode*/) {
  return openWith(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                  _O_RDWR);
}

int removeFile(const std::string& path) {
  // DeleteFileW removes a file link itself, not what it points to.
  if (::DeleteFileW(systemPath(path).c_str())) return 0;
  return win32::failWithLastError();
}

int renameFile(const std::string& from, const std::string& to) {
  // Without the flag an existing target would make the move fail, unlike rename on Linux. Copying
  // is not allowed either, so a file is not moved to another volume.
  if (::MoveFileExW(systemPath(from).c_str(), systemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return 0;
  return win32::failWithLastError();
}

std::optional<FileStat> statPath(const std::string& path, bool follow) {
  // Folders can be opened only with backup semantics. The reparse flag opens a link itself instead
  // of its target.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  // Asking only for attributes works even on a file that another program holds open without
  // sharing.
  win32::Handle h(::CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, flags, nullptr));
  if (!h) {
    win32::failWithLastError();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) {
    win32::failWithLastError();
    return std::nullopt;
  }
  FileStat out;
  const DWORD type = ::GetFileType(h.get());
  // The link test precedes the folder test because a folder link has both attributes.
  if (!follow && isLink(info.dwFileAttributes))
    out.type = FileType::Link;
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    out.type = FileType::Directory;
  else if (type != FILE_TYPE_DISK)
    out.type = FileType::Special;
  else
    out.type = FileType::Regular;
  // The size comes in two 32-bit halves, widened before the shift: high 1 and low 5 give
  // 4,294,967,301.
  out.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                       info.nFileSizeLow);
  out.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  out.device = info.dwVolumeSerialNumber;
  // Together with the volume number this tells whether two paths lead to the same file, as hard
  // links do.
  out.id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return out;
}

// Returns 0 when the folder takes new files, otherwise an errno value, like the Linux half.
int probeCreateIn(const std::string& folder, const std::string& probeName) {
  // A file that goes when its handle closes, made new under a name no one else uses.
  const std::string probe = joinPath(folder, probeName);
  // DELETE access is required for delete-on-close. The system then removes the probe even if the
  // process ends before closing the handle.
  HANDLE h =
      ::CreateFileW(systemPath(probe).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE |
                        FILE_FLAG_OPEN_REPARSE_POINT,
                    nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return 0;
  }
  const DWORD err = ::GetLastError();
  // A probe of another start under the same name: the folder takes new files.
  if (err == ERROR_FILE_EXISTS) return 0;
  return win32::errnoOf(err);
}

} // namespace brevona
