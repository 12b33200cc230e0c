/*
 * Path helpers that work on the text alone, without asking the file system, and a descriptor copy
 * loop built on readSome and writeSome.
 */
#include "common/fs.h"

#include <cerrno>
#include <vector>

namespace brevona {

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty()) return std::string(name);
  if (out.back() != '/') out += '/';
  // Leading slashes of the name are dropped, so "/a" and "/b" give "/a/b"; an empty dir returns
  // the name untouched.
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
  // A network path keeps both of its leading separators ("//host/share/…" on Windows).
  if (isNetworkPath(path)) {
    // Built by appending: GCC 12's optimiser warns falsely (-Wrestrict) on "literal" + string.
    std::string out = "/";
    // The rest starts with a single "/" and is cleaned as a rooted path, so ".." cannot climb
    // above it.
    out += cleanPath(path.substr(1));
    return out;
  }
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
      // A ".." removes the folder before it. With none left it is dropped under a root but kept in
      // a relative path: "/../b" gives "/b", and "a/../../b" gives "../b".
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

int copyAll(int in, int out, bool& reading) {
  char buf[1 << 16];
  for (;;) {
    // Set before each read and cleared before the writes, so that on return it names the side that
    // failed.
    reading = true;
    const auto n = readSome(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    reading = false;
    // A write may take less than asked: after 4096 of 65536 bytes the next one starts at buf +
    // 4096.
    for (long long done = 0; done < n;) {
      const auto w = writeSome(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

} // namespace brevona
