#include "engine/held_source.h"

// Windows' held source: the file opened once, sharing only reading, so that while the job runs no
// one can write it, rename it or put another file at its name; the engine reads it by its path.

#include "common/fs.h"
#include "common/win32_support.h"
#include "engine/source_formats.h"
#include "i18n/catalog.h"

#include <cerrno>

namespace brevona {

HeldSource::HeldSource(int fd, std::string path) : fd_(fd), path_(std::move(path)), input_(path_) {}

HeldSource::~HeldSource() {
  ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd_))); // NOLINT
}

Expected<std::unique_ptr<HeldSource>> HeldSource::open(const std::string& path) {
  const std::wstring w = win32::systemPath(path);
  HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return fail(T("e_notvideo", path + ": " + errnoText(win32::errnoOf(::GetLastError()))));
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = ::GetFileInformationByHandle(h, &info) != 0;
  if (!got || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      ::GetFileType(h) != FILE_TYPE_DISK) {
    const bool folder = got && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    ::CloseHandle(h);
    if (folder) return fail(T("e_notvideo", path + ": " + errnoText(EISDIR)));
    return fail(T("e_notfile"));
  }
  // The handle is kept as the number; nothing but this class closes it.
  const auto held = static_cast<int>(reinterpret_cast<std::intptr_t>(h)); // NOLINT
  return std::unique_ptr<HeldSource>(new HeldSource(held, path));
}

void HeldSource::prepare(ProcessSpec& cmd) const {
  auto& a = cmd.args;
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] != "-i" || a[i + 1] != input_) continue;
    a.insert(a.begin() + static_cast<std::ptrdiff_t>(i),
             {std::string(kFormatWhitelistOption), std::string(kVideoFormats),
              std::string(kProtocolWhitelistOption), std::string(kFileProtocol)});
    i += 4;
  }
}

std::string HeldSource::shown(std::string text) const {
  return text; // the engine reads the source by its own path
}

} // namespace brevona
