// Whole jobs with the real ffmpeg and ffprobe that the build embeds (the system's or the static
// one), on a few seconds of small video that the tests make themselves.

#include "job_fixture.h"
#include "real_tools.h"

#include "common/format.h"
#include "common/process.h"
#include "engine/cmdline.h"
#include "engine/probe.h"
#include "engine/runner.h"
#include "i18n/catalog.h"
#include "tests/ci_required.h"
#include "tests/plan/sources.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <map>
#include <stop_token>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace brevona {
namespace {

using testing::JobWorld;

using testing::runTool;

// The engine the build embeds (the system's or the static one); the clips are made with the
// system's ffmpeg, which has the test sources and the H.264 encoder.
Tools realTools() {
  return testing::realTools(BREVONA_TEST_FFMPEG, BREVONA_TEST_FFPROBE);
}

// A noisy test picture, with a tone unless `audio` is false. AV1 at the plan's slowest preset
// takes seconds per encode even for tiny pictures, so the AV1 job gets a stamp-sized one.
void makeClip(const std::string& path, double seconds, bool audio = true,
              const std::string& picture = "size=320x240:rate=25") {
  std::vector<std::string> args = {
      "-hide_banner", "-loglevel", "error", "-y",
      "-f",           "lavfi",     "-i",    "testsrc2=" + picture + ",noise=alls=12:allf=t"};
  if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
  args.insert(args.end(), {"-t", fmtFixed(seconds, 2), "-c:v", "mpeg4", "-q:v", "3"});
  if (audio) args.insert(args.end(), {"-c:a", "pcm_s16le"});
  args.push_back(path);
  bool ok = false;
  const std::string out = runTool("ffmpeg", args, &ok);
  ASSERT_TRUE(ok) << out;
}

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes)
    h = (h ^ c) * 1099511628211ull;
  return h;
}

// The child processes of this process that still exist.
std::vector<int> children() {
  std::vector<int> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string stat = testing::readAll("/proc/" + std::string(e->d_name) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid())
      out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

using RealEngine = JobWorld;

TEST_F(RealEngine, WholeJobOnAwkwardPaths) {
  const std::string dir = joinPath(srcDir, "with blanks 'single' \"double\" ünïcödé");
  std::filesystem::create_directory(dir);
  const std::string clip = joinPath(dir, "-clip ä.mkv");
  makeClip(clip, 2, true, "size=160x120:rate=10");
  const std::string before = testing::readAll(clip);
  ASSERT_GT(before.size(), 100000u);

  Options o;
  o.TargetBytes = 30364; // about 88,000 bit/s of video and 32,000 of audio
  o.Label = "0.03MB";
  const auto r = compress(realTools(), Context{}, clip, o);
  ASSERT_TRUE(r) << r.error().message << "\n" << log.text();

  EXPECT_EQ(r->Path, joinPath(dir, "-clip ä_Brevona_0.03MB.mp4"));
  EXPECT_LE(r->Size, o.TargetBytes);
  EXPECT_GE(r->Attempts, 1);
  EXPECT_LE(r->Attempts, 8);
  EXPECT_EQ(fnv1a(testing::readAll(clip)), fnv1a(before)) << "the source was changed";

  const auto report =
      nlohmann::json::parse(runTool(BREVONA_TEST_FFPROBE, {"-v", "error", "-show_streams",
                                                           "-show_format", "-of", "json", r->Path}),
                            nullptr, false);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_NE(report["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
  std::map<std::string, nlohmann::json> byType;
  for (const auto& s : report["streams"])
    byType[s["codec_type"].get<std::string>()] = s;
  ASSERT_TRUE(byType.count("video") && byType.count("audio"));
  EXPECT_EQ(byType["video"]["codec_name"], "av1");
  EXPECT_EQ(byType["video"]["width"], r->Plan.OutW);
  EXPECT_EQ(byType["video"]["height"], r->Plan.OutH);
  EXPECT_EQ(byType["audio"]["codec_name"], "opus");
  expectNothingLeft();
}

// Once the job has analysed its source, the name is given to a FIFO: every later run of the
// engine must still read the file the job checked. Reading the FIFO would block for ever (the
// test's time limit then fails it).
TEST_F(RealEngine, ASourceSwappedForAFifoDuringTheJobIsNotRead) {
  const std::string clip = joinPath(srcDir, "clip.mkv");
  makeClip(clip, 2, true, "size=160x120:rate=10");
  const std::string before = testing::readAll(clip);
  Options o;
  o.TargetBytes = 30364;
  o.Label = "0.03MB";
  int calls = 0;
  bool swapped = false;
  const auto r = Compress(realTools(), Context{}, clip, o, log, [&](const std::string&, double) {
    if (++calls != 2) return; // the first comes before the analysis, the second after it
    swapped = std::rename(clip.c_str(), (clip + ".moved").c_str()) == 0 &&
              ::mkfifo(clip.c_str(), 0600) == 0;
  });
  ASSERT_TRUE(swapped);
  ASSERT_TRUE(r) << r.error().message << "\n" << log.text();
  EXPECT_EQ(r->Path, joinPath(srcDir, "clip_Brevona_0.03MB.mp4"));
  EXPECT_LE(r->Size, o.TargetBytes);
  EXPECT_TRUE(std::filesystem::is_fifo(clip));
  EXPECT_EQ(testing::readAll(clip + ".moved"), before);
  expectNothingLeft();
}

// A playlist that names another video on this computer is no source: nothing is encoded or saved.
TEST_F(RealEngine, APlaylistIsRefusedAndNothingIsSaved) {
  const std::string clip = joinPath(outDir, "private.mkv");
  makeClip(clip, 1, false, "size=160x120:rate=10");
  const std::string list = joinPath(srcDir, "holiday.m3u8");
  testing::writeAll(list,
                    "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1,\n" + clip + "\n#EXT-X-ENDLIST\n");
  Options o;
  o.TargetBytes = 1000;
  o.Label = "x";
  const auto r = compress(realTools(), Context{}, list, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, T("e_notmedia"));
  EXPECT_EQ(testing::listDir(srcDir), std::vector<std::string>{"holiday.m3u8"});
  EXPECT_EQ(testing::listDir(outDir), std::vector<std::string>{"private.mkv"});
  expectNothingLeft();
}

// The encoder exits with 0 and leaves a file whose header (written first) is whole, but whose
// media data is cut short or partly zeroed: the result check reads the data to its end.
TEST_F(RealEngine, AResultWithMissingOrDamagedMediaDataIsNotSaved) {
  const std::string clip = joinPath(srcDir, "clip.mkv");
  makeClip(clip, 2, true, "size=160x120:rate=10");
  Options o;
  o.TargetBytes = 30364;
  o.Label = "0.03MB";
  const auto good = compress(realTools(), Context{}, clip, o);
  ASSERT_TRUE(good) << good.error().message;
  const std::string whole = testing::readAll(good->Path);
  std::filesystem::remove(good->Path);

  // The real engine, but an encoder that writes the damaged file in place of its output.
  const std::string damaged = joinPath(ctl, "damaged.mp4");
  const std::string encoder = joinPath(ctl, "ffmpeg");
  testing::writeAll(encoder, "#!/bin/sh\nfor a; do [ \"$a\" = -xerror ] && exec " +
                                 std::string(BREVONA_TEST_FFMPEG) + " \"$@\"; last=$a; done\ncp " +
                                 damaged + " \"$last\"\n");
  std::filesystem::permissions(encoder, std::filesystem::perms::owner_all);
  Tools tools = realTools();
  tools.FFmpeg = encoder;

  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut to 60 %", whole.substr(0, whole.size() * 6 / 10)},
      {"cut to 95 %", whole.substr(0, whole.size() * 95 / 100)},
      {"a quarter zeroed", whole.substr(0, whole.size() / 2) + std::string(whole.size() / 4, '\0') +
                               whole.substr(whole.size() / 2 + whole.size() / 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeAll(damaged, c.bytes);
    const auto r = compress(tools, Context{}, clip, o);
    ASSERT_FALSE(r) << "saved " << r->Path;
    EXPECT_TRUE(r.error().message.starts_with(
        T("e_badresult", std::string("damaged or incomplete media data: "))
            .substr(0, T("e_badresult", std::string("")).find('(') + 1) +
        "damaged or incomplete media data: "))
        << r.error().message;
    EXPECT_EQ(testing::listDir(srcDir), std::vector<std::string>{"clip.mkv"});
    expectNothingLeft();
  }
}

// A temporary folder that fills while the encoder writes the trailer: the encoder reports it and
// exits with 0, leaving a file that cannot be opened. Needs a small file system of its own, so
// root to mount one (CI runs as root).
TEST_F(RealEngine, AFullTemporaryFolderSavesNothing) {
  const std::string clip = joinPath(srcDir, "clip.mkv");
  makeClip(clip, 4, true, "size=320x240:rate=25");
  // The static engine holds no H.264 encoder by design; the test runs with the system's, which
  // CI builds the tests with.
  if (runTool(BREVONA_TEST_FFMPEG, {"-hide_banner", "-encoders"}).find(" libx264 ") ==
      std::string::npos)
    BREVONA_SKIP_OUTSIDE_CI("this engine has no H.264 encoder");
  Options o;
  o.TargetBytes = 280000; // about 500,000 bit/s of video, where the encoder keeps to its rate
  o.Codec = "h264";
  o.Method = JobMethod::WholeFile;
  o.OutDir = outDir;
  o.Label = "full";

  // The same job with room to spare tells how large its first encode comes out.
  const auto roomy = compress(realTools(), Context{}, clip, o);
  ASSERT_TRUE(roomy) << roomy.error().message << "\n" << log.text();
  const auto first = logLines("attempt 1: ");
  ASSERT_EQ(first.size(), 1u) << log.text();
  const auto arrow = first[0].rfind("-> ");
  const long long bytes = std::atoll(first[0].c_str() + arrow + 3);
  ASSERT_GT(bytes, 200000);
  std::filesystem::remove(roomy->Path);

  // Room for the packets of that encode but not for its trailer, and a broken file small enough
  // to pass for a fit.
  const long long room = std::min<long long>(bytes * 95 / 100, o.TargetBytes - 4096) / 4096 * 4096;
  ASSERT_GE(room, bytes * 92 / 100) << "the first encode missed its rate: " << first[0];
  if (::geteuid() != 0 || ::mount("tmpfs", tmp.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                  ("size=" + std::to_string(room) + ",mode=0700").c_str()) != 0)
    BREVONA_SKIP_OUTSIDE_CI("no small file system can be mounted here (needs root)");
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{tmp};

  log = {};
  const auto r = compress(realTools(), Context{}, clip, o);
  ASSERT_FALSE(r) << "saved " << r->Path << "\n" << log.text();
  EXPECT_FALSE(r.error().isCancelled());
  EXPECT_NE(r.error().message.find("No space left on device"), std::string::npos)
      << r.error().message;
  // The broken file was neither measured as an attempt nor kept for a next one.
  EXPECT_EQ(logLines("attempt "), std::vector<std::string>{}) << log.text();
  EXPECT_TRUE(testing::listDir(outDir).empty());
  expectNothingLeft();
}

TEST_F(RealEngine, PictureBelowTheEncodersSmallestSideIsScaledUp) {
  const std::string clip = joinPath(srcDir, "tiny.mkv");
  makeClip(clip, 2, false, "size=48x36:rate=10");
  Options o;
  // Room for SVT-AV1 2.3 too, whose smallest encode of such a picture is about 7,800 bytes.
  o.TargetBytes = 10000;
  o.OutDir = outDir;
  const auto r = compress(realTools(), Context{}, clip, o);
  ASSERT_TRUE(r) << r.error().message << "\n" << log.text();
  EXPECT_LE(r->Size, o.TargetBytes);
  const auto info = Probe(realTools(), Context{}, r->Path);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->Width, 86);
  EXPECT_EQ(info->Height, 64);
  expectNothingLeft();
}

TEST_F(RealEngine, OtherCodecs) {
  struct Case {
    const char* codec;
    const char* name;
  };
  // The static engine holds no GPL encoders by design; its own check covers that they fail. CI
  // builds the tests with the system's engine, which has them.
  const std::string encoders = runTool(BREVONA_TEST_FFMPEG, {"-hide_banner", "-encoders"});
  if (encoders.find(" libx265 ") == std::string::npos ||
      encoders.find(" libx264 ") == std::string::npos)
    BREVONA_SKIP_OUTSIDE_CI("this engine has no H.265 or H.264 encoder");
  const std::string clip = joinPath(srcDir, "clip.mkv");
  makeClip(clip, 2, false);
  const std::string before = testing::readAll(clip);
  for (const Case c : {Case{"hevc", "hevc"}, Case{"h264", "h264"}}) {
    Options o;
    o.TargetBytes = 102400;
    o.Codec = c.codec;
    o.OutDir = outDir;
    o.Label = c.codec;
    const auto r = compress(realTools(), Context{}, clip, o);
    ASSERT_TRUE(r) << c.codec << ": " << r.error().message << "\n" << log.text();
    EXPECT_LE(r->Size, o.TargetBytes);
    const auto info = Probe(realTools(), Context{}, r->Path);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->VideoCodec, c.name);
    EXPECT_FALSE(info->HasAudio);
    EXPECT_EQ(info->Width, r->Plan.OutW);
    EXPECT_EQ(info->Height, r->Plan.OutH);
  }
  EXPECT_EQ(fnv1a(testing::readAll(clip)), fnv1a(before));
  expectNothingLeft();
}

TEST_F(RealEngine, SampleLineReadsOnlyItsStretch) {
  const std::string clip = joinPath(srcDir, "clip.mkv");
  makeClip(clip, 3);
  const auto info = Probe(realTools(), Context{}, clip);
  ASSERT_TRUE(info) << info.error().message;
  Plan plan = testing::plainPlan(testing::Codec::AV1, 320, 240);
  plan.AV1Preset = 9;
  const std::string out = joinPath(outDir, "sample0.mp4");
  const Status ran =
      run(realTools(), Context{}, 1,
          sampleArgs(commonPrefix(*info, plan, clip), 1.5, 1, 200000, out), log, [](double) {});
  ASSERT_TRUE(ran) << ran.error().message << "\n" << log.text();
  const auto sample = Probe(realTools(), Context{}, out);
  ASSERT_TRUE(sample) << sample.error().message;
  EXPECT_NEAR(sample->Duration, 1.0, 0.2);
  EXPECT_FALSE(sample->HasAudio);
}

TEST_F(RealEngine, CancelKillsTheEncoder) {
  const std::string clip = joinPath(srcDir, "long clip.mkv");
  makeClip(clip, 20);
  const std::string before = testing::readAll(clip);
  Options o;
  o.TargetBytes = 1048576;
  o.OutDir = outDir;

  std::stop_source stop;
  std::atomic<bool> encoding = false;
  std::atomic<bool> finished = false;
  Expected<Result> r = std::unexpected(makeError("not run"));
  std::jthread job([&] {
    r = Compress(realTools(), Context{stop.get_token(), {}}, clip, o, log,
                 [&](const std::string&, double f) {
                   if (f > 0.07 && f < 0.85) encoding = true; // ffmpeg reports progress
                 });
    finished = true;
  });
  for (int i = 0; i < 120000 && !encoding && !finished; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(encoding.load());
  stop.request_stop();
  job.join();

  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().isCancelled()) << r.error().message;
  EXPECT_EQ(children(), std::vector<int>{});
  EXPECT_TRUE(testing::listDir(outDir).empty());
  EXPECT_EQ(fnv1a(testing::readAll(clip)), fnv1a(before));
  expectNothingLeft();
}

} // namespace
} // namespace brevona

namespace brevona {
namespace {

using RealColours = JobWorld;

// The colour values are what the analyser reports; the encoder must take each of them back, or a
// tagged source (a PAL tape, an RGB screen recording) could never be shrunk.
TEST_F(RealColours, EveryReportedColourDescriptionIsAccepted) {
  struct Case {
    const char* prim;
    const char* trc;
    const char* space;
  } cases[] = {
      {"bt470bg", "gamma28", "bt470bg"},   {"bt470m", "gamma22", "fcc"},
      {"bt709", "bt709", "rgb"}, // reported as "gbr"
      {"bt2020", "smpte2084", "bt2020nc"}, {"smpte170m", "smpte170m", "smpte170m"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string clip = joinPath(srcDir, "tagged" + std::to_string(i++) + ".mkv");
    bool ok = false;
    const std::string made =
        runTool("ffmpeg",
                {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc2=size=96x64:rate=10", "-t", "0.5", "-c:v", "ffv1", "-color_primaries",
                 c.prim, "-color_trc", c.trc, "-colorspace", c.space, clip},
                &ok);
    ASSERT_TRUE(ok) << made;
    const auto info = Probe(realTools(), Context{}, clip);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_NE(info->ColorTrc, "") << c.trc;
    Plan plan = testing::plainPlan(testing::Codec::AV1, 96, 64); // SVT-AV1: 64 pixels at least
    plan.AV1Preset = 9;
    const std::string out = joinPath(outDir, "colours.mp4");
    const Status ran = run(realTools(), Context{}, 0.5,
                           attemptArgs(commonPrefix(*info, plan, clip), *info, plan, 100000, out),
                           log, [](double) {});
    EXPECT_TRUE(ran) << info->ColorPrim << "/" << info->ColorTrc << "/" << info->ColorSpace << ": "
                     << (ran ? "" : ran.error().message);
    // And writes them into the result, as the analyser names them; an RGB matrix is not passed.
    const std::string tags =
        runTool(BREVONA_TEST_FFPROBE,
                {"-v", "error", "-select_streams", "v:0", "-show_entries",
                 "stream=color_primaries,color_transfer,color_space", "-of", "default=nw=1", out});
    EXPECT_NE(tags.find("color_primaries=" + info->ColorPrim + "\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("color_transfer=" + info->ColorTrc + "\n"), std::string::npos) << tags;
    if (info->ColorSpace != "gbr") {
      EXPECT_NE(tags.find("color_space=" + info->ColorSpace + "\n"), std::string::npos) << tags;
    }
  }
}

} // namespace
} // namespace brevona
