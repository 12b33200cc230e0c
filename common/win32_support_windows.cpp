/*
 * Carries UTF-8 paths, errno values and integer descriptors across to the wide strings, error
 * codes and handles of the Windows API. A path goes out through systemPath, which widens it and
 * adds the long-path prefix when needed, and comes back through programPath, which removes that
 * prefix and restores forward slashes. System errors reach errno through errnoOf;
 * failWithLastError must directly follow the failed call, before another call replaces the
 * thread's last error.
 */
#include "common/win32_support.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace brevona::win32 {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures. The length is passed explicitly, so n counts no terminating zero
  // and the second call fills the string exactly.
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring systemPath(const std::string& path) {
  std::wstring w = widen(path);
  if (w.starts_with(L"\\\\?\\")) return w;
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  // Below this length every call takes the path as it is; the margin leaves room for the names
  // that a folder's path is extended by (the system's limit for a folder is 248).
  constexpr std::size_t kShort = 240;
  if (w.size() < kShort && !w.empty()) return w;
  // Without a buffer the call counts the terminating zero, on success it does not: "C:\a" gives 5,
  // then 4. So got >= n means the path grew between the calls, and the unexpanded one is returned.
  const DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  const DWORD got = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return w;
  full.resize(got);
  if (full.size() < kShort) return full;
  // The prefix replaces the two leading backslashes: \\server\share becomes \\?\UNC\server\share.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string programPath(std::wstring_view path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    std::string out = "//" + narrow(path.substr(8));
    for (auto& c : out)
      if (c == '\\') c = '/';
    return out;
  }
  if (path.starts_with(L"\\\\?\\")) path.remove_prefix(4);
  std::string out = narrow(path);
  for (auto& c : out)
    if (c == '\\') c = '/';
  return out;
}

int errnoOf(DWORD code) {
  switch (code) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_DRIVE:
  case ERROR_BAD_NETPATH:
  case ERROR_BAD_PATHNAME:
  case ERROR_INVALID_NAME:
    return ENOENT;
  case ERROR_FILE_EXISTS:
  case ERROR_ALREADY_EXISTS:
    return EEXIST;
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
  case ERROR_CANNOT_MAKE:
    return EACCES;
  case ERROR_WRITE_PROTECT:
    return EROFS;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return ENOSPC;
  case ERROR_FILENAME_EXCED_RANGE:
    return ENAMETOOLONG;
  case ERROR_DIRECTORY:
    return ENOTDIR;
  case ERROR_DIR_NOT_EMPTY:
    return ENOTEMPTY;
  case ERROR_NOT_SAME_DEVICE:
    return EXDEV;
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY:
    return ENOMEM;
  case ERROR_INVALID_PARAMETER:
    return EINVAL;
  case ERROR_BROKEN_PIPE:
  case ERROR_NO_DATA:
    return EPIPE;
  case ERROR_NOT_SUPPORTED:
    return EOPNOTSUPP;
  default:
    return EIO;
  }
}

int failWithLastError() {
  errno = errnoOf(::GetLastError());
  return -1;
}

HANDLE handleOf(int fd) {
  // The C library keeps the handle as an integer.
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); // NOLINT(performance-no-int-to-ptr)
}

// Takes over the handle: on success closing the descriptor closes it, on failure it is closed
// here, so the caller never closes it.
int descriptorFor(HANDLE h, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

} // namespace brevona::win32
