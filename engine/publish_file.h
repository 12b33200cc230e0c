#pragma once
// A new file that gets its name only once it is complete and on disk: a save killed half-way, or
// a disk that fills, never leaves a broken file under the result's name.

#include "common/error.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

namespace brevona {

// Gives the full path of the name to try now; it is asked again whenever that name was taken
// after it was given. Every path it gives lies in the same folder.
using FreeNameFn = std::function<Expected<std::string>()>;
// Decides, from the copy's size, whether it is to be kept at all.
using AcceptFn = std::function<Status(std::int64_t size)>;

// Copies `from` into a new file in the folder of freeName()'s first path, with the read and
// write bits of `mode` (within the umask), flushes it to disk, lets `accept` look at its size,
// and only then gives it a name: the free name at that moment, never replacing or following
// anything there. Returns the path it got. Made as an unnamed file in the folder (O_TMPFILE),
// or, where the file system has none, under a hidden temporary name that is renamed without
// replacing; on every failure nothing named remains. The errors are the system's, naming the
// operation and the path ("write /v/a.mp4: No space left on device"); those of freeName and
// `accept` are returned as they are.
[[nodiscard]] Expected<std::string> publishCopy(const std::string& from, mode_t mode,
                                                const FreeNameFn& freeName, const AcceptFn& accept);

} // namespace brevona
