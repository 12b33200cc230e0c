/*
 * Writes straight to the descriptor without a buffer and remembers only the first failure, which
 * close then reports.
 */
#include "common/file_log.h"

#include "common/fs.h"

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace brevona {

FileLog::~FileLog() {
  if (fd_ >= 0) ::close(fd_);
}

void FileLog::write(std::string_view text) {
  if (fd_ < 0 || (error_ && after_ == AfterFailure::Stop)) return;
  while (!text.empty()) {
    const auto n = writeSome(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (!error_) error_ = n < 0 ? errno : ENOSPC;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<int> FileLog::close() {
  // fd_ becomes -1 before the result is known, so a second close or the destructor cannot close
  // the same number again.
  if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0 && !error_) error_ = errno;
  return error_;
}

} // namespace brevona
