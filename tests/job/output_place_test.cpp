// What the job checks before its first encode: the size, the label, the output name and folder;
// and the permissions the saved file gets.

#include "stand_in_world.h"

#include "i18n/catalog.h"

#include <sys/stat.h>

namespace brevona {
namespace {

using testing::StandInJob;

// At 10 s without audio this target plans exactly 1,000,000 bit/s of video.
constexpr std::int64_t kTarget = 1265183;

using OutputPlaceTest = StandInJob;

TEST_F(OutputPlaceTest, FailuresKnownBeforeTheFirstEncode) {
  struct Case {
    const char* name;
    std::int64_t target;
    std::string outDir; // empty: the world's output folder
    std::string label;
    std::string want; // the start of the message
  } cases[] = {
      {"no size", 0, "", "test", T("badsize")},
      {"a negative size", -5, "", "test", T("badsize")},
      {"a label leaving the folder", kTarget, "", "../../escape", T("e_badlabel")},
      {"a label naming a sub-folder", kTarget, "", "sub/dir", T("e_badlabel")},
      {"a label of two dots", kTarget, "", "..", T("e_badlabel")},
      {"a name too long for the file system", kTarget, "", std::string(300, 'x'),
       T("e_save", makeError("lstat "))},
      {"a folder nobody may write into", kTarget, "/proc", "test",
       T("e_save", makeError("create in /proc: "))},
  };
  for (const auto& c : cases) {
    describe({});
    encodes({{"attempt", "=1256000"}});
    Options o = target(c.target);
    if (!c.outDir.empty()) o.OutDir = c.outDir;
    o.Label = c.label;
    const auto r = compress(o);
    ASSERT_FALSE(r) << c.name << ": saved " << r->Path;
    EXPECT_TRUE(r.error().message.starts_with(c.want)) << c.name << ": " << r.error().message;
    EXPECT_EQ(calls("attempt").size(), 0u) << c.name;
    EXPECT_EQ(calls("hevc").size(), 0u) << c.name;
    EXPECT_TRUE(testing::listDir(outDir).empty()) << c.name;
    expectNothingLeft();
  }
  // Nothing landed beside the output folder either.
  EXPECT_EQ(testing::listDir(joinPath(outDir, "..")).size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(joinPath(outDir, "../../escape.mp4")));
}

TEST_F(OutputPlaceTest, TheSavedFileHasTheSourcesPermissions) {
  struct Case {
    mode_t source;
    mode_t umask;
    mode_t want;
  } cases[] = {
      {0600, 022, 0600}, {0640, 022, 0640}, {0644, 022, 0644}, {0666, 022, 0644},
      {0644, 077, 0600}, {0400, 022, 0400}, {0755, 022, 0644}, // no execute bits on a video
  };
  for (const auto& c : cases) {
    describe({});
    encodes({{"attempt", "=1256000"}});
    ASSERT_EQ(::chmod(source.c_str(), c.source), 0);
    const mode_t old = ::umask(c.umask);
    const auto r = compress(target(kTarget));
    ::umask(old);
    ASSERT_TRUE(r) << r.error().message;
    struct stat st{};
    ASSERT_EQ(::stat(r->Path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want) << std::oct << c.source << " " << c.umask;
    std::filesystem::remove(r->Path);
  }
}

} // namespace
} // namespace brevona
