// A small Windows child for the runner's tests. Its first argument says what it does:
//   args             prints each further argument on a line of its own, in UTF-8
//   env NAME         prints the value of NAME, in UTF-8
//   exit N           ends with exit status N
//   flood N          writes N bytes to standard error, then N bytes to standard output
//   hold PROGRAM     starts PROGRAM ("hold-grandchild" mode) itself, prints its process id, and
//                    sleeps for a minute
//   sleep            prints "ready" and sleeps for a minute
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <shellapi.h>
#include <string>

namespace {

std::string utf8(const wchar_t* w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void put(HANDLE h, const std::string& s) {
  DWORD done = 0;
  for (std::size_t at = 0; at < s.size(); at += done)
    if (!::WriteFile(h, s.data() + at, static_cast<DWORD>(s.size() - at), &done, nullptr)) return;
}

} // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (argc < 2) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i)
      put(out, "[" + utf8(argv[i]) + "]\n");
    return 0;
  }
  if (mode == L"env" && argc >= 3) {
    wchar_t buf[4096];
    const DWORD n = ::GetEnvironmentVariableW(argv[2], buf, 4096);
    put(out, n ? utf8(buf) : std::string("(unset)"));
    return 0;
  }
  if (mode == L"exit" && argc >= 3) return _wtoi(argv[2]);
  if (mode == L"flood" && argc >= 3) {
    const std::string block(static_cast<std::size_t>(_wtoi(argv[2])), 'x');
    put(err, block);
    put(out, block);
    return 0;
  }
  if (mode == L"hold" && argc >= 3) {
    std::wstring line = L"\"" + std::wstring(argv[2]) + L"\" sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(argv[2], line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &si, &pi))
      return 3;
    put(out, std::to_string(pi.dwProcessId) + "\n");
    ::Sleep(60000);
    return 0;
  }
  if (mode == L"sleep") {
    put(out, "ready\n");
    ::Sleep(60000);
    return 0;
  }
  return 2;
}
