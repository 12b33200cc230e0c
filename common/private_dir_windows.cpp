// Windows' half of common/private_dir.h. The user's temporary folder is the user's own, so a
// folder made there is private by the permissions it inherits. While in use, a folder is held by a
// handle that does not let anyone delete or rename it (no FILE_SHARE_DELETE); a later start that
// cannot open it for deletion knows that its maker still runs. Folders are opened with
// FILE_FLAG_OPEN_REPARSE_POINT: a junction or a link is never followed.

#include "common/private_dir.h"

#include "common/fs.h"
#include "common/win32_support.h"

#include <aclapi.h>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <memory>
#include <random>
#include <thread>
#include <utility>

namespace brevona {
namespace {

using win32::systemPath;

// The folder's path as the system names it (for an open folder handle).
std::string pathOf(HANDLE h) {
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return win32::programPath(buf);
}

// True when the current user owns the object behind `h`.
bool ownedByMe(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &sd) != ERROR_SUCCESS)
    return false;
  std::unique_ptr<void, decltype(&::LocalFree)> sdHolder(sd, &::LocalFree);
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  win32::Handle tokenHolder(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<unsigned char[]> buf(new unsigned char[size]);
  if (!::GetTokenInformation(token, TokenUser, buf.get(), size, &size)) return false;
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.get());
  if (::EqualSid(owner, user->User.Sid)) return true;
  // Made by a process of this user that runs elevated: the owner is then the administrators'
  // group, of which the user is a member.
  BOOL member = FALSE;
  return ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) &&
         ::CheckTokenMembership(nullptr, owner, &member) && member;
}

// Opens the folder `path` without following a link; `share` says what others may do meanwhile.
Expected<HANDLE> openFolder(const std::string& path, const std::string& shown, DWORD share) {
  const std::wstring w = systemPath(path);
  HANDLE h = ::CreateFileW(w.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                           share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return fail("open " + shown + ": " + errnoText(win32::errnoOf(::GetLastError())));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    return fail("stat " + shown + ": " + errnoText(win32::errnoOf(err)));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    ::CloseHandle(h);
    return fail(shown + " is a symbolic link, not a private folder of this user");
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !ownedByMe(h)) {
    ::CloseHandle(h);
    return fail(shown + " is not a private folder of this user");
  }
  return h;
}

} // namespace

PrivateDir::PrivateDir(PrivateDir&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

PrivateDir& PrivateDir::operator=(PrivateDir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PrivateDir::~PrivateDir() {
  if (fd_ >= 0) ::_close(fd_);
}

PrivateDirGuard::~PrivateDirGuard() {
  // The holding handle keeps even its maker from removing the folder, so it goes first. A start
  // that cleans up in the moment between removes what this removal would have removed.
  const std::string path = dir_.path();
  dir_ = PrivateDir();
  for (int attempt = 1;; ++attempt) {
    if (removeAll(path) || attempt >= removal_.attempts) return;
    std::this_thread::sleep_for(removal_.pause);
  }
}

Expected<int> openOwnDir(int at, const std::string& name, const std::string& shown) {
  std::string path = name;
  if (at >= 0) {
    const std::string base = pathOf(win32::handleOf(at));
    if (base.empty()) return fail("open " + shown + ": " + errnoText(EBADF));
    path = joinPath(base, name);
  }
  auto h = openFolder(path, shown, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!h) return std::unexpected(h.error());
  const int fd = win32::descriptorFor(*h, _O_RDONLY);
  if (fd < 0) return fail("open " + shown + ": " + errnoText(errno));
  return fd;
}

Expected<PrivateDir> makePrivateDir(const std::string& parent, std::string_view prefix) {
  std::random_device rd;
  std::mt19937 gen(rd());
  std::uniform_int_distribution<std::uint32_t> dist;
  for (int tries = 0; tries < 10000; ++tries) {
    std::string path = joinPath(parent, std::string(prefix) + std::to_string(dist(gen)));
    if (!::CreateDirectoryW(systemPath(path).c_str(), nullptr)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_ALREADY_EXISTS) continue;
      return fail("mkdir " + path + ": " + errnoText(win32::errnoOf(err)));
    }
    // Held from here on: no FILE_SHARE_DELETE, so no one renames or removes it while we live.
    auto h = openFolder(path, path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!h) return std::unexpected(h.error()); // not ours: someone else's now, leave it
    const int fd = win32::descriptorFor(*h, _O_RDONLY);
    if (fd < 0) {
      ::RemoveDirectoryW(systemPath(path).c_str());
      return fail("lock " + path + ": " + errnoText(errno));
    }
    PrivateDir dir(std::move(path), fd);
    // Without the marker a later start waits for the folder to age instead; nothing worse.
    const int marker = createNewFile(joinPath(dir.path(), kMarkerName), 0600);
    if (marker >= 0) ::_close(marker);
    return dir;
  }
  return fail("mkdir " + joinPath(parent, prefix) + "*: too many names taken");
}

Status checkSharedFolder(const std::string& /*dir*/) {
  // The user's temporary folder on Windows belongs to the user, closed to other users; a folder
  // named in TMP or TEMP is the user's own choice.
  return {};
}

bool lockedElsewhere(int fd) {
  const std::string path = pathOf(win32::handleOf(fd));
  if (path.empty()) return true;
  // Opening for deletion fails while any handle without FILE_SHARE_DELETE is open: its maker's.
  HANDLE h = ::CreateFileW(
      systemPath(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  ::CloseHandle(h);
  return false;
}

} // namespace brevona
