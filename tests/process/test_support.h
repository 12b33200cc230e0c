/*
 * Gives tests real files to work on: a TempDir object hands out paths, writeFile puts exact bytes
 * there under a chosen mode, and readFile gives the bytes back. The paths are good only while
 * their TempDir object lives, since its destructor deletes the whole tree.
 */
#pragma once
// Shared by the process, runner and probe tests: a private temporary folder that removes itself,
// and small file helpers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace brevona::testing {

class TempDir {
public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/brevona-test-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string; only afterwards does it hold the real path.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  // A copy would delete the same folder a second time, while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

inline void writeFile(const std::string& path, std::string_view content,
                      std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write) {
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  // Runs after the inner scope has closed the stream, so the content is on file before a mode
  // without write permission could apply. The given mode replaces the old one, whatever the umask
  // was.
  std::filesystem::permissions(path, perms);
}

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline constexpr auto kExecutable = std::filesystem::perms::owner_all;

} // namespace brevona::testing
