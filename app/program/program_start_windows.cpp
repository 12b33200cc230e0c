#include "app/program/program_start.h"

// The Windows program is a GUI program: started from cmd.exe or PowerShell it has no standard
// handles of its own. It takes the parent's console for those that are missing (a redirected
// handle is kept), so `brevona shrink` prints there and Ctrl-C reaches it. The console's code page
// is UTF-8 while the program runs, and given back as it was at the end.

#include "common/win32_support.h"

#include <shellapi.h>

#include <cstdlib>
#include <fcntl.h>
#include <io.h>

namespace brevona {
namespace {

UINT gOldOutputCp = 0;

void restoreCodePage() {
  if (gOldOutputCp != 0) ::SetConsoleOutputCP(gOldOutputCp);
}

bool missing(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  return h == nullptr || h == INVALID_HANDLE_VALUE || ::GetFileType(h) == FILE_TYPE_UNKNOWN;
}

// Opens the console's device and puts it in as standard handle `which` and descriptor `fd`.
void connect(DWORD which, int fd, const wchar_t* device, DWORD access) {
  HANDLE h = ::CreateFileW(device, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  ::SetStdHandle(which, h);
  const int opened = ::_open_osfhandle(
      reinterpret_cast<intptr_t>(h), (access == GENERIC_READ ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
  if (opened < 0) return;
  if (opened != fd) {
    ::_dup2(opened, fd);
    ::_close(opened); // closes the handle's copy behind `opened`; `fd` keeps its own
    ::SetStdHandle(which, win32::handleOf(fd));
  }
}

} // namespace

std::vector<std::string> programArguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    args.push_back(win32::narrow(wide[i]));
  ::LocalFree(static_cast<void*>(wide));
  return args;
}

void attachParentConsole() {
  const bool in = missing(STD_INPUT_HANDLE);
  const bool out = missing(STD_OUTPUT_HANDLE);
  const bool err = missing(STD_ERROR_HANDLE);
  if (!in && !out && !err) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (in) connect(STD_INPUT_HANDLE, 0, L"CONIN$", GENERIC_READ);
  if (out) connect(STD_OUTPUT_HANDLE, 1, L"CONOUT$", GENERIC_WRITE);
  if (err) connect(STD_ERROR_HANDLE, 2, L"CONOUT$", GENERIC_WRITE);
  gOldOutputCp = ::GetConsoleOutputCP();
  if (gOldOutputCp != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) std::atexit(restoreCodePage);
}

} // namespace brevona
