// Writing an engine image out: round trip, the decompressor's errors, and a large stream.

#include "app/engine_images.h"
#include "common/fs.h"
#include "gz_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace brevona {
namespace {

using testing::gzipOf;
using testing::readFile;

// Unpacks gzip streams with writeGz into a scratch folder made fresh for each test, then compares
// the file on disk with what was compressed. The text in kProgram feeds the round trip, the damage
// table and the path that cannot be created; gzipOf compresses it and a table row then alters the
// bytes. Failures are checked by their exact message, and for damaged streams also by whether a
// target file was left behind.
class WriteGzTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto d = makeUniqueDir(tempDir(), "write-gz-test-");
    ASSERT_TRUE(d) << d.error().message;
    dir_ = *d;
  }
  void TearDown() override { (void)removeAll(dir_); }
  std::string path(const char* name) const { return joinPath(dir_, name); }

  std::string dir_;
};

const std::string kProgram = [] {
  std::string s = "#!/bin/sh\necho engine\n";
  for (int i = 0; i < 2000; ++i)
    s += "line " + std::to_string(i) + "\n";
  return s;
}();

TEST_F(WriteGzTest, ValidStreamRoundTripsIntoAnExecutableFile) {
  std::string fresh = path("ffmpeg");
  auto st = writeGz(fresh, gzipOf(kProgram));
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(readFile(fresh), kProgram);
  struct stat info{};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  // Only the newly created file is checked for the owner's execute bit; the overwritten one is
  // checked by content.
  EXPECT_TRUE(info.st_mode & S_IXUSR);

  std::string existing = path("ffprobe");
  // The temporary stream closes at the end of this statement, so all 100000 bytes are on disk
  // before writeGz opens the file.
  std::ofstream(existing) << std::string(100000, 'x'); // longer than the program: truncated
  st = writeGz(existing, gzipOf(kProgram));
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(readFile(existing), kProgram);
}

// Damage to the stream, the decompressor's text for it, and whether the file was created.
struct Damage {
  const char* name;
  // A plain function pointer, so the lambdas cannot capture; each gets its own copy of the valid
  // stream to edit or ignore.
  std::vector<unsigned char> (*make)(std::vector<unsigned char>);
  const char* message;
  // False where the damage lies in the ten-byte header, true where the header is whole and the
  // fault comes later.
  bool fileMade;
};

const Damage kDamages[] = {
    {"not gzip at all",
     [](std::vector<unsigned char>) {
       std::string s = "#!/bin/sh\n";
       return std::vector<unsigned char>(s.begin(), s.end());
     },
     "incorrect header check", false},
    {"empty", [](std::vector<unsigned char>) { return std::vector<unsigned char>{}; },
     "unexpected end of file", false},
    {"header cut short",
     [](std::vector<unsigned char> v) {
       return std::vector<unsigned char>(v.begin(), v.begin() + 5);
     },
     "unexpected end of file", false},
    {"unknown method",
     [](std::vector<unsigned char> v) {
       v[2] = 7;
       return v;
     },
     "unknown compression method", false},
    {"stored block with wrong lengths",
     [](std::vector<unsigned char>) {
       // A plain gzip header, then a final stored block whose NLEN is not the complement of LEN.
       return std::vector<unsigned char>{
           0x1f, 0x8b, 8,    0,    0,    0,   0,   0,   0,   3, // header
           0x01, 0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e'};
     },
     "invalid stored block lengths", true},
    {"wrong CRC-32",
     [](std::vector<unsigned char> v) {
       // The trailer is eight bytes, CRC-32 then length, so this hits the first CRC byte.
       v[v.size() - 8] ^= 0xff;
       return v;
     },
     "incorrect data check", true},
    {"wrong length",
     [](std::vector<unsigned char> v) {
       // Changes only the length's last byte; the CRC still matches, so the length check is what
       // fails.
       v[v.size() - 1] ^= 0x01;
       return v;
     },
     "incorrect length check", true},
    {"trailer cut off",
     [](std::vector<unsigned char> v) {
       // Leaves two of the eight trailer bytes, after complete compressed data.
       return std::vector<unsigned char>(v.begin(), v.end() - 6);
     },
     "unexpected end of file", true},
};

TEST_F(WriteGzTest, DamagedStreamsGiveTheDecompressorsText) {
  for (const auto& d : kDamages) {
    SCOPED_TRACE(d.name);
    std::string target = path("ffmpeg");
    // Rows share one target, so a file left by the previous row would spoil the existence check.
    std::filesystem::remove(target);
    auto st = writeGz(target, d.make(gzipOf(kProgram)));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, d.message);
    EXPECT_EQ(std::filesystem::exists(target), d.fileMade);
  }
}

TEST_F(WriteGzTest, FileThatCannotBeCreatedNamesThePathAndReason) {
  std::string target = joinPath(path("missing"), "ffmpeg");
  auto st = writeGz(target, gzipOf(kProgram));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "open " + target + ": No such file or directory");
}

TEST_F(WriteGzTest, LargeStreamIsWrittenWhole) {
  // 64 MiB that deflate shrinks well but not to nothing: every 4 KiB block differs.
  std::string big(64u << 20, '\0');
  // For example, i = 4166 is byte 70 of block 1: 31 + 70 % 61 = 40.
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>((i >> 12) * 31 + (i & 0xff) % 61);
  auto gz = gzipOf(big, 1);
  ASSERT_LT(gz.size(), big.size() / 4);

  std::string target = path("ffmpeg");
  auto st = writeGz(target, gz);
  ASSERT_TRUE(st) << st.error().message;
  auto back = readFile(target);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), big.size());
  // Compared as a bool so that a mismatch does not print 64 MiB.
  EXPECT_TRUE(*back == big);
}

} // namespace
} // namespace brevona
