#pragma once
// The system libraries the platform layer loads at first use, from the system folder only, and
// the texts the desktop services hand to the system. (UTF-8 and UTF-16, and the program's form of
// paths: common/win32_support.h.)

#include <windows.h>

#include <string>
#include <string_view>

namespace brevona::platform::win {

// A system DLL from the system folder alone, loaded at the first call and kept; nullptr when it
// cannot be loaded. `name` is one of a few fixed names.
[[nodiscard]] HMODULE systemLibrary(const wchar_t* name);

// The export `name` of `module` as type Fn, or nullptr.
template <class Fn> [[nodiscard]] Fn exportOf(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  // The system gives every export one type; the caller names its real one. Through void*, as a
  // direct cast between unrelated function types draws GCC's warning.
  void* entry = reinterpret_cast<void*>(::GetProcAddress(module, name));
  return reinterpret_cast<Fn>(entry); // NOLINT(bugprone-casting-through-void)
}

// A function of a system DLL (see systemLibrary) as type Fn, or nullptr.
template <class Fn> [[nodiscard]] Fn systemFunction(const wchar_t* library, const char* name) {
  return exportOf<Fn>(systemLibrary(library), name);
}

// The open-file dialog's filter text: "Videos" with the video patterns, then `allFilesLabel`
// with "*.*", each followed by NUL, and one NUL more at the end.
[[nodiscard]] std::wstring openFileFilter(std::wstring_view allFilesLabel);

// Explorer's command line that shows `path` (the program's form, "/" between folders) selected:
// explorer.exe /select,"path" with "\" between folders. Empty when the path cannot be quoted so
// (a double quote or a control character in it, or empty).
[[nodiscard]] std::wstring explorerCommandLine(std::wstring_view path);

} // namespace brevona::platform::win
