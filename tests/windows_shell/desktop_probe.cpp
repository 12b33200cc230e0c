// Runs one desktop service of the Windows platform layer for desktop_test.sh and writes what it
// gave to the file named first, in UTF-8:
//   desktop_probe OUT dpi            the system DPI scale, or "none"
//   desktop_probe OUT choose TITLE   the open-file dialog: "path|name", or "none"
#include "app/platform/window.h"

#include "common/win32_support.h"

#include <cstdio>
#include <shellapi.h>
#include <string>
#include <vector>

int main() {
  using namespace brevona;
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i)
    args.push_back(win32::narrow(wide[i]));
  ::LocalFree(static_cast<void*>(wide));
  if (args.size() < 3) return 2;

  std::string out;
  if (args[2] == "dpi") {
    const auto scale = platform::systemDpiScale();
    out = scale ? std::to_string(*scale) : "none";
  } else if (args[2] == "choose" && args.size() >= 4) {
    const auto choice = platform::chooseVideo(nullptr, args[3], "All files");
    out = choice ? choice->path + "|" + choice->utf8Name : "none";
  } else {
    return 2;
  }
  FILE* f = ::_wfopen(win32::widen(args[1]).c_str(), L"wb");
  if (f == nullptr) return 1;
  std::fputs(out.c_str(), f);
  std::fclose(f);
  return 0;
}
