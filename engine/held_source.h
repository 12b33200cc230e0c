#pragma once
// The source as the job checked it: opened once at the start and read by every engine run
// through that descriptor, so that a file put at its name later (another video, a FIFO that
// would block the engine for ever) is never read.

#include "common/error.h"
#include "common/process.h"

#include <memory>
#include <string>

namespace brevona {

class HeldSource {
public:
  HeldSource(const HeldSource&) = delete;
  HeldSource& operator=(const HeldSource&) = delete;
  ~HeldSource();

  // Opens `path` (links followed) without blocking, as a regular file only: a pipe, a device or
  // a socket is refused with the "e_notfile" text; a folder, or a failure to open, gives the
  // "e_notvideo" text with the path and the system's reason, as the analyser would.
  [[nodiscard]] static Expected<std::unique_ptr<HeldSource>> open(const std::string& path);

  // The name under which an engine child reads the held file ("/proc/self/fd/N").
  [[nodiscard]] const std::string& input() const { return input_; }
  // Shapes an engine child: it keeps the descriptor, and the input "-i input()" is read only as
  // one of the video container formats, from a plain file.
  void prepare(ProcessSpec& cmd) const;
  // `text` with input() written as the source's own path, for messages that quote the engine.
  [[nodiscard]] std::string shown(std::string text) const;

private:
  HeldSource(int fd, std::string path);

  int fd_;
  std::string path_;
  std::string input_;
};

} // namespace brevona
