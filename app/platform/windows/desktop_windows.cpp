// Desktop services on Windows: system DPI, the open-file dialog, Explorer, the default browser and
// the error message. The system libraries come from the system folder, loaded at first use.
#include "app/platform/window.h"

#include "app/platform/windows/webview_rules.h"
#include "app/platform/windows/win_text.h"
#include "common/win32_support.h"

#include <windows.h>

#include <commdlg.h>
#include <shellapi.h>

#include <cstdio>
#include <vector>

namespace brevona::platform {
namespace {

using GetDpiForSystemFn = UINT(WINAPI*)();
using MessageBoxWFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
using GetOpenFileNameWFn = BOOL(WINAPI*)(LPOPENFILENAMEW);
using ShellExecuteWFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

// The longest path the system has, with its terminating NUL.
constexpr DWORD kPathBuffer = 32768;
// OFN_EXPLORER, OFN_FILEMUSTEXIST, OFN_PATHMUSTEXIST, OFN_NOCHANGEDIR.
constexpr DWORD kDialogFlags = 0x00081808;
static_assert(kDialogFlags ==
              (OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR));
static_assert(sizeof(OPENFILENAMEW) == 152);

std::wstring windowsFolderFile(const wchar_t* name) {
  std::vector<wchar_t> folder(MAX_PATH + 1);
  UINT n = ::GetWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (n >= folder.size()) {
    folder.resize(n + 1);
    n = ::GetWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  }
  if (n == 0 || n >= folder.size()) return {};
  std::wstring path(folder.data(), n);
  if (path.back() != L'\\') path += L'\\';
  return path + name;
}

} // namespace

// The taskbar matches the window with its Start-menu entry by the program's path.
void setApplicationId(const std::string&) {}

std::optional<double> systemDpiScale() {
  // Missing before Windows 10 1607; then the scale is unknown.
  static const auto getDpi =
      win::systemFunction<GetDpiForSystemFn>(L"user32.dll", "GetDpiForSystem");
  if (getDpi == nullptr) return std::nullopt;
  const UINT dpi = getDpi();
  if (dpi == 0) return std::nullopt;
  return static_cast<double>(dpi) / 96.0;
}

std::optional<FileChoice> chooseVideo(Window* owner, const std::string& title,
                                      const std::string& allFilesLabel) {
  static const auto open =
      win::systemFunction<GetOpenFileNameWFn>(L"comdlg32.dll", "GetOpenFileNameW");
  if (open == nullptr) return std::nullopt;
  const std::wstring filter = win::openFileFilter(win32::widen(allFilesLabel));
  const std::wstring caption = win32::widen(title);
  // As large as the longest path the system allows, so every choice fits: one file, no list.
  std::vector<wchar_t> buffer(kPathBuffer, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner != nullptr ? static_cast<HWND>(owner->nativeHandle()) : nullptr;
  dialog.lpstrFilter = filter.c_str();
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = kPathBuffer;
  dialog.lpstrTitle = caption.c_str();
  dialog.Flags = kDialogFlags;
  if (open(&dialog) == FALSE) return std::nullopt; // cancelled or failed
  buffer.back() = L'\0';
  const std::string path = win32::programPath(std::wstring_view(buffer.data()));
  if (path.empty()) return std::nullopt;
  return FileChoice{path, path, webview::lastComponent(path)};
}

void showInFileManager(const std::string& path, std::function<void()> failed) {
  if (path.empty()) return;
  // Explorer itself, by its full path: no shell, no search of the working folder.
  const std::wstring program = windowsFolderFile(L"explorer.exe");
  std::wstring commandLine = win::explorerCommandLine(win32::widen(path));
  bool started = false;
  if (!program.empty() && !commandLine.empty()) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &process) != FALSE;
    if (started) { // not waited for
      ::CloseHandle(process.hThread);
      ::CloseHandle(process.hProcess);
    }
  }
  if (!started && failed) failed();
}

bool openUri(const std::string& uri) {
  // Only web addresses: the system's handler would as well start a program or open a file.
  if (!webview::isWebAddress(uri)) return false;
  static const auto execute = win::systemFunction<ShellExecuteWFn>(L"shell32.dll", "ShellExecuteW");
  if (execute == nullptr) return false;
  const std::wstring address = win32::widen(uri);
  HINSTANCE result = execute(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // Values above 32 mean it started.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

void errorBox(const std::string& text) {
  static const auto box = win::systemFunction<MessageBoxWFn>(L"user32.dll", "MessageBoxW");
  if (box == nullptr) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  box(nullptr, win32::widen(text).c_str(), L"Brevona", MB_ICONERROR | MB_OK);
}

} // namespace brevona::platform
