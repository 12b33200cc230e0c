#include "engine/held_source.h"

#include "common/fs.h"
#include "engine/source_formats.h"
#include "i18n/catalog.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevona {

HeldSource::HeldSource(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), input_("/proc/self/fd/" + std::to_string(fd)) {}

HeldSource::~HeldSource() {
  ::close(fd_);
}

Expected<std::unique_ptr<HeldSource>> HeldSource::open(const std::string& path) {
  // Non-blocking, so that a FIFO at the name cannot hold up the open itself.
  // The texts are the analyser's, which met these cases before the source was held.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(T("e_notvideo", path + ": " + errnoText(errno)));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    ::close(fd);
    if (folder) return fail(T("e_notvideo", path + ": " + errnoText(EISDIR)));
    return fail(T("e_notfile"));
  }
  // Kept above the standard streams by the caller's setup; a child's dup2 onto 0-2 never meets it.
  int held = fd;
  if (fd <= 2) {
    held = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    if (held < 0) return fail("open " + path + ": " + errnoText(errno));
  }
  return std::unique_ptr<HeldSource>(new HeldSource(held, path));
}

void HeldSource::prepare(ProcessSpec& cmd) const {
  cmd.inheritFds.push_back(fd_);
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
  for (std::size_t at = text.find(input_); at != std::string::npos;
       at = text.find(input_, at + path_.size()))
    text.replace(at, input_.size(), path_);
  return text;
}

} // namespace brevona
