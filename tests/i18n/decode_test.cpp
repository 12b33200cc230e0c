// Decoding the catalogue, the lookup rules on small catalogues, and what a broken catalogue does
// to a program.

#include "i18n/catalog.h"

#include "i18n/catalog_internal.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

// Feeds small JSON literals to decodeCatalog and hands the resulting maps to translate and
// acceptedLang, while formatMessage is driven directly with format strings. The catalogue embedded
// in the test program is checked only for being decodable. Failure is observed from outside the
// failing process: once in a death test, and once by running two separate programs with this
// process's environment and comparing their exit statuses.
extern char** environ;

namespace brevona::i18n {
namespace {

// A decoding failure is recorded without ending the test, and an empty catalogue is returned so
// that the caller still has a value to work with.
Catalog decoded(std::string_view json) {
  auto cat = decodeCatalog(json);
  EXPECT_TRUE(cat.has_value()) << json << ": " << (cat ? "" : cat.error().message);
  return cat ? *cat : Catalog{};
}

TEST(DecodeTest, RefusesWhatIsNotACatalogue) {
  const char* cases[] = {
      "",
      "{",
      "[]",
      "\"text\"",
      R"({"k": "text"})",
      R"({"k": {"en": 1}})",
      R"({"k": {"en": null}})",
      R"({"k": {"en": ["a"]}})",
      "{\"k\": {\"en\": \"\xff\"}}", // not UTF-8
      R"({"k": {"en": "a"}} x)",
  };
  for (const char* json : cases)
    EXPECT_FALSE(decodeCatalog(json).has_value()) << json;
}

TEST(DecodeTest, ReadsKeysLanguagesAndTexts) {
  // In the raw string, \n is a two-character JSON escape that decoding turns into one line feed. A
  // key without languages is kept, hence a size of 2.
  const Catalog cat = decoded(R"({"k": {"en": "a\nb", "de": "ä"}, "empty": {}})");
  ASSERT_EQ(cat.size(), 2u);
  EXPECT_EQ(cat.at("k").at("en"), "a\nb");
  EXPECT_EQ(cat.at("k").at("de"), "ä");
  EXPECT_TRUE(cat.at("empty").empty());
  EXPECT_TRUE(decoded("{}").empty());
}

TEST(DecodeTest, TheImageHoldsADecodableCatalogue) {
  EXPECT_TRUE(decodeCatalog(embeddedCatalog()).has_value());
}

TEST(TranslateTest, FallsBackToEnglishThenToEmpty) {
  const Catalog cat = decoded(R"({
    "k": {"en": "E %s", "de": "", "nl": "N %s"},
    "only": {"de": "D"},
    "pct": {"en": "100% %s"}
  })");
  // A known key without a usable text gives "", but an unknown key gives its own name. With an
  // argument, "100% %s" keeps the lone percent sign and becomes "100% x".
  struct Case {
    const char* lang;
    const char* key;
    std::vector<MsgArg> args;
    const char* want;
  } cases[] = {
      {"nl", "k", {"x"}, "N x"},
      {"de", "k", {"x"}, "E x"}, // empty text: English
      {"fr", "k", {"x"}, "E x"}, // no text: English
      {"fr", "k", {}, "E %s"},   // no arguments: as stored
      {"nl", "only", {}, ""},    // neither the language nor English
      {"en", "pct", {}, "100% %s"},
      {"en", "pct", {"x"}, "100% x"},
      {"en", "absent", {"x"}, "absent"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(translate(cat, c.lang, c.key, c.args), c.want) << c.lang << '/' << c.key;
}

TEST(TranslateTest, FormatsTextsIntegersAndPercent) {
  // An unknown verb is copied and uses up no argument, so "%x %s" with "a" gives "%x a". Surplus
  // arguments are dropped.
  struct Case {
    const char* format;
    std::vector<MsgArg> args;
    const char* want;
  } cases[] = {
      {"%s-%d-%v", {"a", std::int64_t{7}, "err"}, "a-7-err"},
      {"%d×%d", {std::int64_t{1920}, std::int64_t{1080}}, "1920×1080"},
      {"%d%%", {std::int64_t{42}}, "42%"},
      {"%d", {std::int64_t{-9223372036854775807 - 1}}, "-9223372036854775808"},
      {"%s", {"50% %d"}, "50% %d"}, // an argument's text is never a format
      // mismatches: nothing is lost or read out of bounds
      {"%s and %s", {"a"}, "a and %s"},
      {"%s", {"a", "b"}, "a"},
      {"%d", {"text"}, "text"},
      {"%s", {std::int64_t{5}}, "5"},
      {"%x %s", {"a"}, "%x a"},
      {"end %", {"a"}, "end %"},
      {"", {"a"}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatMessage(c.format, c.args), c.want) << c.format;
}

TEST(TranslateTest, ThePresenceOfADoneTextDecidesTheLanguage) {
  const Catalog cat = decoded(R"({"e_done": {"en": "Done", "de": ""}, "k": {"nl": "x"}})");
  ASSERT_NE(acceptedLang(cat, "de"), nullptr); // present, though empty
  EXPECT_EQ(*acceptedLang(cat, "de"), "de");
  EXPECT_EQ(acceptedLang(cat, "nl"), nullptr);
  EXPECT_EQ(acceptedLang(decoded(R"({"k": {"en": "x"}})"), "en"), nullptr);
}

TEST(BrokenCatalogueDeathTest, EndsTheProcessWithStatusOne) {
  // This style runs the test program afresh for the child instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT((void)decodeCatalogOrExit("{\"k\": "), ::testing::ExitedWithCode(1),
              "message catalogue cannot be decoded");
}

// Gives -1 when the program cannot be spawned, cannot be waited for or dies by a signal, so none
// of these can pass for an expected 0 or 1.
int runProgram(const char* path) {
  char* argv[] = {const_cast<char*>(path), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program whose image holds a broken catalogue stops during initialisation, before main.
TEST(BrokenCatalogueTest, ProgramEndsBeforeMain) {
  EXPECT_EQ(runProgram(BREVONA_START_GOOD), 0);
  EXPECT_EQ(runProgram(BREVONA_START_BAD), 1);
}

} // namespace
} // namespace brevona::i18n
