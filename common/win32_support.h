#pragma once
// Windows only, for the *_windows.cpp units: UTF-8 and UTF-16, the program's paths ("/" between
// folders) and the forms the wide calls take, and Windows' error codes as errno values.

#include <windows.h>

#include <string>
#include <string_view>

namespace brevona::win32 {

[[nodiscard]] std::wstring widen(std::string_view utf8);
[[nodiscard]] std::string narrow(std::wstring_view wide);

// A path for the wide calls: "\" between folders, made absolute, and in the "\\?\" form when it
// is long enough to need it (whatever the system's long-path setting).
[[nodiscard]] std::wstring systemPath(const std::string& path);
// Back to the program's form: no "\\?\" and "/" between folders.
[[nodiscard]] std::string programPath(std::wstring_view path);

// The errno value that tells what a Windows error code means, as near as one does.
[[nodiscard]] int errnoOf(DWORD code);
// Sets errno from GetLastError() and returns -1.
int failWithLastError();

// Closes a handle on every way out.
class Handle {
public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_) ::CloseHandle(h_);
    h_ = h;
  }

private:
  HANDLE h_ = nullptr;
};

// The system handle behind a C library descriptor (INVALID_HANDLE_VALUE for none).
[[nodiscard]] HANDLE handleOf(int fd);

// A C library descriptor for `h` (taken over), or -1 with errno set (and `h` closed).
[[nodiscard]] int descriptorFor(HANDLE h, int flags);

} // namespace brevona::win32
