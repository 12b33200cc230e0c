// gzpack IN OUT: compresses IN into one gzip stream at OUT, at zlib's best level. The header holds
// no file name and a zero time, so the same program always gives the same bytes. OUT is written
// under a temporary name and renamed into place, so a failed run never leaves a stream that looks
// finished.

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int die(const std::string& what) {
  std::fprintf(stderr, "gzpack: %s\n", what.c_str());
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) return die("usage: gzpack IN OUT");
  const std::string in = argv[1];
  const std::string out = argv[2];
  const std::string tmp = out + ".part";

  std::FILE* src = std::fopen(in.c_str(), "rb");
  if (!src) return die(in + ": " + std::strerror(errno));
  std::FILE* dst = std::fopen(tmp.c_str(), "wb");
  if (!dst) {
    std::fclose(src);
    return die(tmp + ": " + std::strerror(errno));
  }

  z_stream zs{};
  // 15 + 16: a gzip wrapper; zlib then writes a bare header (no name, time 0).
  if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::fclose(src);
    std::fclose(dst);
    return die("deflateInit2 failed");
  }

  std::vector<unsigned char> ibuf(1 << 16), obuf(1 << 16);
  bool ok = true;
  int flush = Z_NO_FLUSH;
  while (ok && flush != Z_FINISH) {
    std::size_t n = std::fread(ibuf.data(), 1, ibuf.size(), src);
    if (std::ferror(src)) {
      ok = false;
      break;
    }
    flush = std::feof(src) ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = ibuf.data();
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = obuf.data();
      zs.avail_out = static_cast<uInt>(obuf.size());
      if (deflate(&zs, flush) == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      std::size_t have = obuf.size() - zs.avail_out;
      if (std::fwrite(obuf.data(), 1, have, dst) != have) ok = false;
    } while (ok && zs.avail_out == 0);
  }
  deflateEnd(&zs);
  std::fclose(src);
  if (std::fclose(dst) != 0) ok = false;
  if (!ok) {
    std::remove(tmp.c_str());
    return die("could not compress " + in + " into " + out);
  }
  if (std::rename(tmp.c_str(), out.c_str()) != 0) {
    std::remove(tmp.c_str());
    return die(out + ": " + std::strerror(errno));
  }
  return 0;
}
