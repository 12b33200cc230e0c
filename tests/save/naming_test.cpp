// Output names, size labels and path comparison.

#include "engine/save.h"

#include "common/fs.h"
#include "tests/ci_required.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace brevona {
namespace {

// Every test gets a fresh folder of its own, so a name taken in one test cannot shift the number
// another expects. at() builds the inputs as well as the expected paths, which keeps the random
// folder name out of the tables.
class OutputPathTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto d = makeUniqueDir(tempDir(), "brevona-naming-");
    ASSERT_TRUE(d) << d.error().message;
    dir = *d;
  }
  void TearDown() override { (void)removeAll(dir); }
  [[nodiscard]] std::string at(const std::string& name) const { return joinPath(dir, name); }
  std::string dir;
};

// None of the sources or their folders exist here: a name can be chosen before anything is on
// disk. Only the last dot of the file name starts an extension, so "my.holiday.mp4" keeps
// "my.holiday", the dot in "my.videos/clip" belongs to the folder, and ".mp4" is all extension and
// leaves an empty stem.
TEST_F(OutputPathTest, Names) {
  struct Case {
    const char* source;
    const char* label;
    const char* want;
  };
  const Case cases[] = {
      {"clip.mov", "25MB", "clip_Brevona_25MB.mp4"},
      {"clip", "25MB", "clip_Brevona_25MB.mp4"},
      {"my.videos/clip", "25MB", "my.videos/clip_Brevona_25MB.mp4"},
      {"my.holiday.mp4", "25MB", "my.holiday_Brevona_25MB.mp4"},
      {"clip.mov", "", "clip_Brevona.mp4"},
      {".mp4", "25MB", "_Brevona_25MB.mp4"},
      {"clip.", "25MB", "clip_Brevona_25MB.mp4"},
      {"a/./b/../clip.mkv", "x", "a/clip_Brevona_x.mp4"},
  };
  for (const auto& c : cases) {
    const auto got = OutputPath(at(c.source), c.label);
    ASSERT_TRUE(got) << c.source << ": " << got.error().message;
    EXPECT_EQ(*got, at(c.want)) << c.source;
  }
}

// Numbering starts at 2 and goes up past whatever holds the name: first a file, then a dangling
// link, then a folder. value_or("") turns an unexpected error into a plain mismatch.
TEST_F(OutputPathTest, TakenNamesAreSkipped) {
  const std::string source = at("clip.mov");
  std::ofstream(at("clip_Brevona_25MB.mp4")) << "first";
  EXPECT_EQ(OutputPath(source, "25MB").value_or(""), at("clip_Brevona_25MB (2).mp4"));
  // A link that points nowhere is still something at that name.
  ASSERT_EQ(::symlink("nowhere", at("clip_Brevona_25MB (2).mp4").c_str()), 0);
  EXPECT_EQ(OutputPath(source, "25MB").value_or(""), at("clip_Brevona_25MB (3).mp4"));
  std::filesystem::create_directory(at("clip_Brevona_25MB (3).mp4"));
  EXPECT_EQ(OutputPath(source, "25MB").value_or(""), at("clip_Brevona_25MB (4).mp4"));
}

// Only a clear "nothing there" may count as free. Other look-up errors have to come back to the
// caller, since each further number would fail in the same way and the search would not end.
TEST_F(OutputPathTest, FailedLookUpEndsTheSearch) {
  std::ofstream(at("file")) << "x";
  struct Case {
    const char* name;
    std::string source;
    std::string label;
    const char* reason;
  };
  const Case cases[] = {
      {"folder is a file", at("file/clip.mov"), "25MB", "Not a directory"},
      {"name too long", at("clip.mov"), std::string(300, 'L'), "File name too long"},
  };
  for (const auto& c : cases) {
    const auto got = OutputPath(c.source, c.label);
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().message.find(c.reason), std::string::npos)
        << c.name << ": " << got.error().message;
  }
}

// From 1 MB up there is one decimal, and a trailing zero goes: 10.04 gives 10.0, then "10MB". The
// number of decimals is picked before rounding, so 0.999 becomes 1.00 and then "1MB". 1.25 is
// exact in binary, a true tie, and goes to the even digit, "1.2MB".
TEST(SizeLabel, Table) {
  struct Case {
    double mb;
    const char* want;
  };
  // Below 1 MB two decimals keep neighbouring sizes apart.
  const Case cases[] = {{24.5, "24.5MB"}, {25, "25MB"},     {100, "100MB"},  {10.04, "10MB"},
                        {0.96, "0.96MB"}, {4000, "4000MB"}, {1.25, "1.2MB"}, {19.5, "19.5MB"},
                        {0.12, "0.12MB"}, {0.15, "0.15MB"}, {0.1, "0.1MB"},  {0.5, "0.5MB"},
                        {0.999, "1MB"},   {1.04, "1MB"},    {0.05, "0.05MB"}};
  for (const auto& c : cases)
    EXPECT_EQ(SizeLabel(c.mb), c.want) << c.mb;
  // Always a decimal point, whatever the locale says.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    EXPECT_EQ(SizeLabel(24.5), "24.5MB");
    // The locale belongs to the whole process, so it is put back for the tests that run later.
    std::setlocale(LC_NUMERIC, "C");
  } else {
    brevona::testing::missingInCi("de_DE.UTF-8 is not installed");
  }
}

TEST(SamePath, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The bytes C1 81 carry the bits of 0x41, "A", and C1 A1 those of 0x61, "a"; a lax decoder would
  // therefore fold them together. C3 and E3 would be a case pair if read as Latin-1.
  const Case cases[] = {
      {"/Videos/A.mp4", "/videos/./a.MP4", true},
      {"/v//x/../clip.mp4", "/v/clip.mp4", true},
      {"/v/ÄÖÜ Ÿ.mp4", "/v/äöü ÿ.mp4", true},
      {"/v/ŁÓDŹ", "/v/łódź", true},
      {"/v/ΣΊΣΥΦΟΣ", "/v/σίσυφος", true}, // final sigma folds like sigma
      {"/v/ПРИВЕТ Ёж", "/v/привет ёж", true},
      {"/v/µ", "/v/μ", true}, // micro sign and Greek mu
      {"/v/ſ", "/v/S", true},
      {"/v/ß", "/v/ss", false}, // simple folding keeps one letter one letter
      {"/v/İ", "/v/i", false},
      {"/v/a", "/v/b", false},
      {"/v/a", "/v/a/b", false},
      {"/v/\xff", "/v/\xff", true},
      {"/v/\xc3", "/v/\xe3", false},
      // Bytes that are not valid UTF-8 match only themselves: an overlong form is not the letter
      // it spells, nor is a stray byte a sequence past U+10FFFF.
      {"/v/\xc1\x81", "/v/a", false},
      {"/v/\xc1\x81", "/v/\xc1\xa1", false},
      {"/v/\xed\xa0\x80", "/v/\xf0\x8d\xa0\x80", false},
      {"/v/\x80", "/v/\xf4\x90\x82\x80", false},
      {"/v/\xc1\x81", "/v/\xc1\x81", true},
  };
  for (const auto& c : cases) {
    // Both orders are tried, because a comparison that cleans or folds just one of its arguments
    // would pass in one direction.
    EXPECT_EQ(samePath(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(samePath(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

} // namespace
} // namespace brevona
