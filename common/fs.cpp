#include "common/fs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <vector>

namespace brevona {

namespace fsys = std::filesystem;

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t) return t;
  return "/tmp";
}

Expected<std::string> makeUniqueDir(const std::string& parent, std::string_view prefix) {
  std::random_device rd;
  std::mt19937 gen(rd());
  std::uniform_int_distribution<std::uint32_t> dist;
  for (int tries = 0; tries < 10000; ++tries) {
    std::string path = joinPath(parent, std::string(prefix) + std::to_string(dist(gen)));
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return fail("mkdir " + path + ": " + errnoText(errno));
  }
  return fail("mkdir " + joinPath(parent, prefix) + "*: too many names taken");
}

Status removeAll(const std::string& path) {
  std::error_code ec;
  fsys::remove_all(fsys::path(path), ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail("remove " + path + ": " + ec.message());
  return {};
}

std::optional<std::int64_t> fileSize(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty()) return std::string(name);
  if (out.back() != '/') out += '/';
  while (!name.empty() && name.front() == '/')
    name.remove_prefix(1);
  out += name;
  return out;
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

Expected<std::string> absolutePath(const std::string& path) {
  std::string abs = path;
  if (abs.empty() || abs.front() != '/') {
    std::error_code ec;
    auto cwd = fsys::current_path(ec);
    if (ec) return fail("getwd: " + ec.message());
    abs = joinPath(cwd.string(), path);
  }
  // "a/link/../b" is b beside the link's target, not "a/b": the folder part is left to the file
  // system. The last element stays as given (a link there is followed when the file is opened).
  const std::size_t slash = abs.rfind('/');
  const std::string name = abs.substr(slash + 1);
  const bool wholePath = name.empty() || name == "." || name == "..";
  const std::string folder = wholePath ? abs : (slash == 0 ? "/" : abs.substr(0, slash));
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
  if (!real) return abs; // opening it fails the same way, and says why
  return wholePath ? std::string(real.get()) : joinPath(real.get(), name);
}

std::string errnoText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which need not be in buf.
  const char* s = ::strerror_r(err, buf, sizeof buf);
  return s ? std::string(s) : std::string("error ") + std::to_string(err);
}

} // namespace brevona
