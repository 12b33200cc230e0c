#include "app/engine_images.h"

#include "common/fs.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <unistd.h>

namespace brevona {
namespace {

// Input is fed and output taken in pieces of this size.
constexpr std::size_t kPiece = 64 * 1024;

// Owns an inflate stream: released on every way out.
class Inflater {
public:
  Inflater() { ok_ = inflateInit2(&zs_, 15 + 16) == Z_OK; } // 15 + 16: gzip wrapper only
  ~Inflater() {
    if (ok_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  z_stream& z() { return zs_; }

private:
  z_stream zs_{};
  bool ok_ = false;
};

// zlib says nothing when the input simply runs out; the name for that is ours.
constexpr const char* kTruncated = "unexpected end of file";

Error zlibError(const z_stream& zs, int code) {
  if (code == Z_BUF_ERROR) return makeError(kTruncated);
  if (zs.msg) return makeError(zs.msg);
  return makeError(zError(code));
}

Status writeAll(int fd, const unsigned char* p, std::size_t n, const std::string& path) {
  while (n > 0) {
    const auto w = writeSome(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail("write " + path + ": " + errnoText(errno));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// Decompresses `data` into the file that `open` creates once the header has been read; `path`
// names it in errors.
template <class OpenFn>
Status inflateInto(const std::string& path, std::span<const unsigned char> data, OpenFn open) {
  Inflater inf;
  if (!inf.ok()) return fail("cannot start the gzip decompressor");
  z_stream& zs = inf.z();

  std::size_t fed = 0;
  auto feed = [&] {
    if (zs.avail_in == 0 && fed < data.size()) {
      std::size_t n = std::min(kPiece, data.size() - fed);
      zs.next_in = const_cast<unsigned char*>(data.data() + fed); // zlib never writes input
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
  };

  auto out = std::make_unique<unsigned char[]>(kPiece);

  // The header first: with Z_BLOCK, inflate stops right after it, before any data.
  gz_header header{};
  inflateGetHeader(&zs, &header);
  while (header.done != 1) {
    feed();
    if (zs.avail_in == 0) return fail(kTruncated);
    zs.next_out = out.get();
    zs.avail_out = static_cast<uInt>(kPiece);
    int r = inflate(&zs, Z_BLOCK);
    if (r != Z_OK && r != Z_BUF_ERROR) return std::unexpected(zlibError(zs, r));
  }

  const int fd = open();
  if (fd < 0) return fail("open " + path + ": " + errnoText(errno));

  Status status;
  for (;;) {
    feed();
    zs.next_out = out.get();
    zs.avail_out = static_cast<uInt>(kPiece);
    int r = inflate(&zs, Z_NO_FLUSH);
    std::size_t have = kPiece - zs.avail_out;
    if (have > 0) {
      status = writeAll(fd, out.get(), have, path);
      if (!status) break;
    }
    if (r == Z_STREAM_END) break;
    // With fresh room for output, Z_BUF_ERROR means the input has run out.
    if (r != Z_OK) {
      status = std::unexpected(zlibError(zs, r));
      break;
    }
  }
  if (::close(fd) != 0 && status) status = fail("close " + path + ": " + errnoText(errno));
  return status;
}

} // namespace

Status writeGz(const std::string& path, std::span<const unsigned char> data) {
  return inflateInto(path, data, [&] { return createOrTruncate(path, 0755); });
}

Status writeGzAt(int dir, const std::string& name, const std::string& shown,
                 std::span<const unsigned char> data) {
  return inflateInto(shown, data, [&] { return createNewFileAt(dir, name, 0700); });
}

} // namespace brevona
