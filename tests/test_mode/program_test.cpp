// The built program end to end: `brevona --test SRC 2 OUTDIR` on a clip made here, without a
// display, with a temporary folder of the test's own; its exit status and standard error when
// the report cannot be written; what a killed run leaves, and the next start.

#include "common/fs.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace brevona {
namespace {

namespace fsys = std::filesystem;
using testing::fractalClip;
using testing::headlessEnv;
using testing::readAll;
using testing::runCommand;
using testing::ScratchDir;
using testing::startCommand;

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// The parts of "RESULT: OK PATH size=N bytes (M.MMM MB) WxH attempts=A time=T", checked for form.
struct OkLine {
  std::string path;
  long long size = 0;
  std::string mb;
  int width = 0, height = 0, attempts = 0;
  std::string time;
};

bool isDuration(std::string_view t) { // 0s, 45s, 1m23s, 1h0m5s
  std::size_t i = 0;
  for (char unit : {'h', 'm', 's'}) {
    std::size_t j = i;
    while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j])))
      ++j;
    if (j < t.size() && j > i && t[j] == unit)
      i = j + 1;
    else if (unit == 's')
      return false;
  }
  return i == t.size();
}

std::optional<OkLine> parseOk(const std::string& line) {
  const std::string lead = "RESULT: OK ";
  auto at = line.rfind(" size=");
  if (!line.starts_with(lead) || at == std::string::npos) return std::nullopt;
  OkLine ok;
  ok.path = line.substr(lead.size(), at - lead.size());
  char mb[32] = {}, time[32] = {};
  int used = 0;
  if (std::sscanf(line.c_str() + at,
                  " size=%lld bytes (%31[0-9.] MB) %dx%d attempts=%d time=%31s%n", &ok.size, mb,
                  &ok.width, &ok.height, &ok.attempts, time, &used) != 6 ||
      at + static_cast<std::size_t>(used) != line.size())
    return std::nullopt;
  ok.mb = mb;
  ok.time = time;
  auto dot = ok.mb.find('.');
  if (dot == std::string::npos || dot == 0 || ok.mb.size() - dot != 4) return std::nullopt;
  if (ok.attempts < 1 || ok.attempts > 8 || !isDuration(ok.time)) return std::nullopt;
  return ok;
}

TEST(ProgramTest, TestModeShrinksAClipBelowTheTarget) {
  ScratchDir dir;
  const std::string src = dir / "clip.mp4";
  const std::string out = dir / "out/report";
  const std::string tmp = dir / "tmp";
  fsys::create_directory(tmp);

  // A second of a zooming fractal with a tone, kept nearly lossless so that it is several times
  // the target. Detailed, moving pictures that the encoder's rate control follows well; the
  // target is small because every attempt is a whole encode at the slowest AV1 preset. Made with
  // the system's ffmpeg: the static engine has no test sources or H.264 encoder.
  ASSERT_EQ(runCommand(fractalClip(src, 1, true)), 0);
  const std::string before = readAll(src);
  const double target = 0.12 * 1048576;
  ASSERT_GT(before.size(), 3 * target) << "the clip must be several times the target";

  int rc = runCommand({BREVONA_TEST_PROGRAM, "--test", src, "0,12", out}, headlessEnv(tmp));
  EXPECT_EQ(rc, 0);

  const std::string report = readAll(out + "/Brevona_test_report.txt");
  ASSERT_TRUE(report.starts_with("\xEF\xBB\xBF")) << report;
  ASSERT_TRUE(report.ends_with("\n")) << report;
  auto lines = splitLines(report.substr(3));
  ASSERT_GE(lines.size(), 6u) << report;
  EXPECT_EQ(lines[0], "Brevona 1.0.0 test");
  EXPECT_EQ(lines[1], "source: " + src);
  EXPECT_EQ(lines[2], "target MB: 0.12");
  EXPECT_TRUE(lines[3].starts_with("source: {")) << lines[3];
  auto has = [&](const char* prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
  };
  EXPECT_TRUE(has("plan: {")) << report;
  EXPECT_TRUE(has("run: ffmpeg ")) << report;
  EXPECT_TRUE(has("attempt 1: video ")) << report;
  EXPECT_TRUE(has("progress 100 % ")) << report;

  auto ok = parseOk(lines.back());
  ASSERT_TRUE(ok) << report;
  EXPECT_EQ(ok->path, out + "/clip_Brevona_0.12MB.mp4");
  EXPECT_EQ(fileSize(ok->path), ok->size);
  EXPECT_LE(ok->size, static_cast<long long>(target + 0.5));
  EXPECT_GT(ok->size, 0.9 * target);
  EXPECT_EQ(ok->width, 320);
  EXPECT_EQ(ok->height, 180);

  EXPECT_TRUE(readAll(src) == before) << "the source must not change";
  EXPECT_TRUE(fsys::is_empty(tmp)) << "the program left something in its temporary folder";
}

TEST(ProgramTest, AReportThatCannotBeWrittenGivesStatusOneAndSaysWhy) {
  ScratchDir dir;
  const std::string tmp = dir / "tmp";
  fsys::create_directory(tmp);
  std::ofstream(dir / "file") << "in the way";
  const std::string err = dir / "stderr.txt";
  const int rc =
      runCommand({BREVONA_TEST_PROGRAM, "--test", dir / "clip.mp4", "2", dir / "file/out"},
                 headlessEnv(tmp), err);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(readAll(err), "Brevona test: cannot write the report: open " + dir / "file/out" +
                              ": Not a directory\n");
  EXPECT_EQ(readAll(dir / "file"), "in the way");
  EXPECT_TRUE(fsys::is_empty(tmp));
}

TEST(ProgramTest, AFailedStartStillReplacesTheReportAndSaysWhy) {
  ScratchDir dir;
  const std::string out = dir / "out";
  fsys::create_directory(out);
  std::ofstream(out + "/Brevona_test_report.txt") << "an older run's report\nRESULT: OK old.mp4\n";
  const std::string err = dir / "stderr.txt";
  const int rc = runCommand({BREVONA_TEST_PROGRAM, "--test", dir / "clip.mp4", "2", out},
                            headlessEnv(dir / "missing"), err);
  EXPECT_EQ(rc, 0) << "the report was written";
  const std::string why = "Cannot create a temporary folder: mkdir " + dir / "missing/Brevona-";
  EXPECT_TRUE(readAll(err).starts_with("Brevona test: " + why)) << readAll(err);
  const auto lines = splitLines(readAll(out + "/Brevona_test_report.txt"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[3].starts_with("RESULT: ERROR " + why)) << lines[3];
  EXPECT_TRUE(lines[3].ends_with(": No such file or directory")) << lines[3];
}

// The folders in `tmp` whose names begin with `prefix`.
std::vector<std::string> foldersIn(const std::string& tmp, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& e : fsys::directory_iterator(tmp))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  return out;
}

// Whether a process of group `pgid` is still running (zombies have let go of their files and locks
// already). waitpid on the leader says nothing of its children, which die at their own pace.
bool groupAlive(pid_t pgid) {
  for (const auto& e : fsys::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "pid (comm) state ppid pgrp ...": comm may hold blanks and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (rest >> state >> ppid >> pgrp && pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

TEST(ProgramTest, WhatAKilledRunLeftIsRemovedByTheNextStart) {
  ScratchDir dir;
  const std::string src = dir / "clip.mp4";
  const std::string tmp = dir / "tmp";
  fsys::create_directory(tmp);
  // Long enough to be caught encoding: a few seconds of detailed, moving picture (made with the
  // system's ffmpeg, as above).
  ASSERT_EQ(runCommand(fractalClip(src, 4, false)), 0);

  const pid_t pid =
      startCommand({BREVONA_TEST_PROGRAM, "--test", src, "0,1", dir / "out"}, headlessEnv(tmp));
  ASSERT_GT(pid, 0);
  // Wait (without a time limit of our own: ctest has one) until the job folder is there.
  bool seen = false;
  for (int status = 0; !seen;) {
    seen = !foldersIn(tmp, "Brevona-job-").empty();
    if (!seen && ::waitpid(pid, &status, WNOHANG) == pid) break; // ended before we saw it
    if (!seen) ::usleep(2000);
  }
  ASSERT_TRUE(seen) << "the run ended before its job folder was seen";
  ::kill(-pid, SIGKILL); // the program and its engine children
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(foldersIn(tmp, "Brevona-").size(), 2u) << "the workspace and the job folder stay";
  // Until the last engine child has gone it may still hold a folder's lock, rightly so.
  while (groupAlive(pid))
    ::usleep(2000);

  // The next start, whatever it does, clears them.
  EXPECT_EQ(runCommand({BREVONA_TEST_PROGRAM, "--test", dir / "missing.mp4", "2", dir / "out2"},
                       headlessEnv(tmp)),
            0);
  EXPECT_TRUE(fsys::is_empty(tmp)) << foldersIn(tmp, "").size() << " left";
}

} // namespace
} // namespace brevona
