#pragma once
// A log that goes straight to an open file: every write reaches the file at once, so that a job
// stopped from outside still shows how far it got.

#include "common/log_sink.h"

#include <optional>
#include <string_view>

namespace brevona {

class FileLog final : public LogSink {
public:
  // What a failed write means for the texts written after it: they are still tried (a side
  // channel that should keep what it can), or dropped (a file that must not have a gap).
  enum class AfterFailure { KeepWriting, Stop };

  // Takes over `fd`, open for writing.
  explicit FileLog(int fd, AfterFailure after = AfterFailure::KeepWriting)
      : fd_(fd), after_(after) {}
  ~FileLog() override;
  FileLog(const FileLog&) = delete;
  FileLog& operator=(const FileLog&) = delete;

  // Writes all of `text`; a failed write drops the rest of it.
  void write(std::string_view text) override;

  // Closes the file; the first failure of a write or of the close as an errno value (ENOSPC for
  // a write that wrote nothing), or none.
  [[nodiscard]] std::optional<int> close();

private:
  int fd_;
  AfterFailure after_;
  std::optional<int> error_;
};

} // namespace brevona
