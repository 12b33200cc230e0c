#pragma once
// The two engine programs as gzip streams, and writing one of them out as an executable file.
// No GUI dependency.

#include "common/error.h"
#include "resources/engine/engine_images.h"

#include <span>
#include <string>

namespace brevona {

// The gzip streams of "ffmpeg" and "ffprobe". Start-up normally takes the ones held in the
// program image (embeddedEngineImages); tests pass their own.
struct EngineImages {
  std::span<const unsigned char> ffmpeg;
  std::span<const unsigned char> ffprobe;
};

// The streams held in the program image; whoever calls this links brevona_engine_images.
[[nodiscard]] inline EngineImages embeddedEngineImages() {
  return {ffmpegImage(), ffprobeImage()};
}

// Decompresses the one gzip stream `data` into the file `path` (created or truncated, mode 0755
// before the umask), in pieces: the whole program is never held in memory. An invalid gzip header
// is reported before the file is touched. A failure later on (a corrupt block, a wrong CRC-32 or
// length in the trailer, a stream that ends early, a failed write) leaves the partly written file
// behind. The error text is the decompressor's ("incorrect header check", "invalid stored block
// lengths", "incorrect data check", "unexpected end of file") or, for the file itself, the
// operation, the path and the system's text ("open /x/ffmpeg: Permission denied").
[[nodiscard]] Status writeGz(const std::string& path, std::span<const unsigned char> data);

// As writeGz, into the new file `name` of the folder descriptor `dir`, mode 0700: an existing
// file or link at that name is an error ("open SHOWN: File exists"), never opened. `shown` names
// the file in errors.
[[nodiscard]] Status writeGzAt(int dir, const std::string& name, const std::string& shown,
                               std::span<const unsigned char> data);

} // namespace brevona
