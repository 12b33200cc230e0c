/*
 * Loads system DLLs through a small cache shared by all threads, and builds two texts for the
 * desktop: the file dialog's filter and Explorer's command line.
 */
#include "app/platform/windows/win_text.h"

#include <array>
#include <mutex>

namespace brevona::platform::win {

HMODULE systemLibrary(const wchar_t* name) {
  // Never from the program's or the working folder, where someone could have put a look-alike.
  struct Loaded {
    const wchar_t* name;
    HMODULE module;
  };
  static std::mutex mu;
  static std::array<Loaded, 8> loaded{};
  std::lock_guard lock(mu);
  for (const Loaded& l : loaded)
    if (l.name != nullptr && std::wstring_view(l.name) == name) return l.module;
  HMODULE module = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  for (Loaded& l : loaded) {
    if (l.name == nullptr) {
      // Only the pointer is kept, so name must stay valid as a literal does. A failed load is
      // stored too, and later calls return nullptr without trying again.
      l = Loaded{name, module};
      break;
    }
  }
  return module;
}

std::wstring openFileFilter(std::wstring_view allFilesLabel) {
  std::wstring filter = L"Videos";
  // Appended as a character, since the literal L"\0" would read as an empty string and add
  // nothing.
  filter += L'\0';
  filter +=
      L"*.mp4;*.mov;*.m4v;*.avi;*.mkv;*.mts;*.m2ts;*.mpg;*.mpeg;*.wmv;*.3gp;*.webm;*.mxf;*.dv";
  filter += L'\0';
  filter += allFilesLabel;
  filter += L'\0';
  filter += L"*.*";
  filter += L'\0';
  filter += L'\0';
  return filter;
}

std::wstring explorerCommandLine(std::wstring_view path) {
  if (path.empty()) return {};
  std::wstring system(path);
  for (wchar_t& c : system) {
    if (c == L'"' || c < 0x20) return {};
    if (c == L'/') c = L'\\';
  }
  return L"explorer.exe /select,\"" + system + L"\"";
}

} // namespace brevona::platform::win
