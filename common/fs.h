#pragma once
// File-system helpers shared by the engine and the host. Linux's temporary folder is shared by
// every user, so private folders are made with mode 0700 by a mkdir that fails when the name
// exists, and recursive removal never follows a symbolic link (nor, on Windows, a junction).
// Paths are UTF-8 with "/" between folders on every system; each system's unit (fs_linux.cpp,
// fs_windows.cpp) turns them into what its calls take.

#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// True for a path that names its place without the working folder ("/a" here; "C:/a" or "//host/a"
// on Windows).
[[nodiscard]] bool isAbsolutePath(std::string_view path);

// True for a path on another computer that the system reaches by a leading "//" (on Windows
// "//host/share/…"); never on Linux, where "//" is "/".
[[nodiscard]] bool isNetworkPath(std::string_view path);

// True when `name` holds a character that separates folders on this system ("/"; on Windows also
// "\\" and the drive's ":").
[[nodiscard]] bool holdsPathSeparator(std::string_view name);

// read() and write() on a descriptor of the C library, for any size (the system's calls may take
// less at a time): the count done, or -1 with errno.
[[nodiscard]] long long readSome(int fd, void* buf, std::size_t n);
[[nodiscard]] long long writeSome(int fd, const void* buf, std::size_t n);
// Copies all that is left to read of `in` to `out`: 0, or the errno of the failing read or write
// (`reading` says which one it was).
[[nodiscard]] int copyAll(int in, int out, bool& reading);

// `path` as the C++ library's file streams take it (on Windows: its UTF-16 form).
[[nodiscard]] std::filesystem::path streamPath(const std::string& path);

// Makes the folder `path` with every folder above it that is missing; true when it exists now.
bool makeFolders(const std::string& path);

// The file calls of the rest of the program, by UTF-8 path. The descriptors are the C library's
// (read, write and close take them) and no child inherits them. On failure they return -1, or
// none, with errno saying why.

// Opens an existing file for reading.
[[nodiscard]] int openForReading(const std::string& path);
// Makes a new file, open for writing, with the read and write bits of `mode` (before the umask):
// anything already at `path`, a link included, is an error (EEXIST) and never opened.
[[nodiscard]] int createNewFile(const std::string& path, int mode);
// As createNewFile, the file `name` in the open folder `dirFd`.
[[nodiscard]] int createNewFileAt(int dirFd, const std::string& name, int mode);
// Makes the file or truncates the one at `path`, open for reading and writing.
[[nodiscard]] int createOrTruncate(const std::string& path, int mode);
// Removes the file at `path`; a link is removed, never what it points to. 0 or -1.
int removeFile(const std::string& path);
// Renames `from` to `to`, replacing a file at `to`. 0 or -1.
int renameFile(const std::string& from, const std::string& to);

enum class FileType { Regular, Directory, Link, Special };
struct FileStat {
  FileType type = FileType::Regular;
  std::int64_t size = 0;
  int mode = 0;             // the read and write bits (0666 at most)
  std::uint64_t device = 0; // with `id`, tells whether two paths name one file
  std::uint64_t id = 0;
};
// What is at `path`: with `follow`, a link is followed; without, it is reported as a link.
[[nodiscard]] std::optional<FileStat> statPath(const std::string& path, bool follow);

// This process's id, for names that must differ between running programs.
[[nodiscard]] long currentProcessId();

// Whether a new file can be made in `folder`, by making one and removing it again: 0, or the
// errno of the failure. `probeName` names the file where the system has no unnamed ones.
[[nodiscard]] int probeCreateIn(const std::string& folder, const std::string& probeName);

} // namespace brevona
