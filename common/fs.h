#pragma once
// File-system helpers shared by the engine and the host. Linux's temporary folder is shared by
// every user, so private folders are made with mode 0700 by a mkdir that fails when the name
// exists, and recursive removal never follows a symbolic link.

#include "common/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevona {

// $TMPDIR when set and not empty, else /tmp.
[[nodiscard]] std::string tempDir();

// Creates `parent`/`prefix`<random decimal number> with mode 0700, trying other numbers while the
// name exists. Returns the new folder's path.
[[nodiscard]] Expected<std::string> makeUniqueDir(const std::string& parent,
                                                  std::string_view prefix);

// Removes `path` with everything in it; symbolic links are removed, never followed. A path that
// does not exist counts as removed.
[[nodiscard]] Status removeAll(const std::string& path);

// The size of the file at `path` (following links), or none.
[[nodiscard]] std::optional<std::int64_t> fileSize(const std::string& path);

// `dir` + "/" + `name`, without doubling the separator.
[[nodiscard]] std::string joinPath(std::string_view dir, std::string_view name);

// `path` made absolute against the working folder, its folder part resolved by the file system
// (symbolic links followed, "." and ".." taken as the system takes them) and its last element
// kept as given, so that it names the file that opening `path` opens. When the folder part cannot
// be resolved (it does not exist), the absolute path is returned as it is. Fails only when the
// working folder cannot be read.
[[nodiscard]] Expected<std::string> absolutePath(const std::string& path);

// The last component of a '/'-separated path ("/a/b.mp4" -> "b.mp4"); trailing slashes are
// ignored; "/" for the root and the path itself when it has no separator.
[[nodiscard]] std::string lastPathComponent(std::string_view path);

// Lexical clean-up of a path: doubled separators, "." and ".." elements reduced.
[[nodiscard]] std::string cleanPath(std::string_view path);

// The system's text for an errno value, e.g. "No such file or directory".
[[nodiscard]] std::string errnoText(int err);

} // namespace brevona
