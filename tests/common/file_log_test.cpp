/*
 * Runs a log that writes to a descriptor against three kinds of target: a regular file, a device
 * with no space left and a pipe that is full. The writes are made without looking at any result. A
 * failure shows up only in what close() returns, which is nullopt or an errno value, so each test
 * ends its use of the log by checking that call.
 */
#include "common/file_log.h"

#include "common/fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace brevona {
namespace {

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FileLogTest, EveryWriteReachesTheFileAtOnce) {
  auto dir = makeUniqueDir(tempDir(), "brevona-file-log-test-");
  ASSERT_TRUE(dir) << dir.error().message;
  const std::string path = joinPath(*dir, "log.txt");
  {
    FileLog log(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    log.write("first\n");
    EXPECT_EQ(readWhole(path), "first\n");
    // Read back while the log is still open, so text held until the close would be missed: 6 bytes
    // of "first\n" plus 200000 make 200006.
    log.write(std::string(200000, 'x'));
    EXPECT_EQ(readWhole(path).size(), 200006u);
    EXPECT_EQ(log.close(), std::nullopt);
  }
  (void)removeAll(*dir);
}

TEST(FileLogTest, AFullDeviceIsReportedAtTheClose) {
  // Opening /dev/full succeeds and writing to it fails with ENOSPC, so the error can only come
  // from the write.
  FileLog log(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  log.write("lost\n");
  EXPECT_EQ(log.close(), ENOSPC);
}

// A pipe that is full refuses a write, and takes the next one once it has been read: the two
// ways of going on after a failure tell apart there.
TEST(FileLogTest, AfterAFailedWriteGoesOnOrStopsAsAsked) {
  for (const auto after : {FileLog::AfterFailure::KeepWriting, FileLog::AfterFailure::Stop}) {
    int fds[2];
    // Without O_NONBLOCK the oversized write below would block for good, since the reader is this
    // same thread.
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    FileLog log(fds[1], after);
    log.write(std::string(static_cast<std::size_t>(capacity) + 1, 'x')); // fills it, then fails
    std::string drained(static_cast<std::size_t>(capacity), '\0');
    // Taking out exactly the capacity empties the pipe, so whatever is read next can only come
    // from the second write.
    ASSERT_EQ(::read(fds[0], drained.data(), drained.size()), capacity);
    log.write("next\n");
    char buf[16] = {};
    const ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (after == FileLog::AfterFailure::KeepWriting) {
      EXPECT_EQ(std::string(buf, got > 0 ? static_cast<std::size_t>(got) : 0), "next\n");
    } else {
      // The write end is still open, so an empty pipe gives EAGAIN here and not the 0 of an end of
      // file.
      EXPECT_EQ(got, -1);
      EXPECT_EQ(errno, EAGAIN);
    }
    // The later write that succeeded under KeepWriting does not wipe out the earlier failure.
    EXPECT_EQ(log.close(), EAGAIN);
    ::close(fds[0]);
  }
}

} // namespace
} // namespace brevona
