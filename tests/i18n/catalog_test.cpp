/*
 * Tests the message catalogue: texts looked up and filled in by T, numbers and durations written
 * by Num and fmtDur, and the switch between languages by SetLang. T and Num use the language set
 * last, so a test must set it before it builds the text that it compares. Two tests touch more
 * than the language: one changes the C locale of the whole process and puts it back, and one reads
 * from several threads while the language changes.
 */
#include "i18n/catalog.h"

#include "i18n/catalog_internal.h"
#include "tests/ci_required.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace brevona {
namespace {

// The current language is process-wide; every test starts and ends in English.
class CatalogTest : public ::testing::Test {
protected:
  void SetUp() override { SetLang("en"); }
  void TearDown() override { SetLang("en"); }
};

TEST_F(CatalogTest, MissingKeyYieldsTheKeyWithOrWithoutArguments) {
  EXPECT_EQ(T("nosuchkey"), "nosuchkey");
  EXPECT_EQ(T("nosuchkey", 1920, "text"), "nosuchkey");
  // Were the key used as a format, this would give "5 of x".
  EXPECT_EQ(T("%d of %s", 5, "x"), "%d of %s"); // a missing key is never formatted
  SetLang("de");
  EXPECT_EQ(T("nosuchkey", 1), "nosuchkey");
}

TEST_F(CatalogTest, SetLangAcceptsExactlyTheTwelveCodes) {
  for (std::string_view code : languages) {
    SetLang(code);
    EXPECT_EQ(curLang(), code);
  }
  // Near misses: wrong case, a trailing space or line feed, a region suffix, and the key of a
  // message. None is trimmed or matched in part.
  for (const char* code : {"xx", "DE", "", "de ", "en-US", "ar\n", "e_done"}) {
    // Starting from Arabic shows that a bad code really switches to English instead of leaving the
    // language as it was.
    SetLang("ar");
    SetLang(code);
    EXPECT_EQ(curLang(), "en") << '"' << code << '"';
  }
  SetLang("ar");
  EXPECT_EQ(curLang(), "ar");
}

TEST_F(CatalogTest, GermanBadSize) {
  SetLang("de");
  EXPECT_EQ(T("badsize"), "Bitte eine Größe zwischen 1 und 4000 MB eingeben.");
}

TEST_F(CatalogTest, OriginalLineWithNumbersOfTheLanguage) {
  // A function and not a stored string, because Num puts in the decimal mark of the language at
  // the moment of the call. The 161.4 seconds round to 161, which is 2:41.
  auto line = [] {
    return T("original", 1920, 1080, Num(2, 29.97), fmtDur(161.4), Num(1, 1284.6));
  };
  EXPECT_EQ(line(), "Original: 1920×1080, 29.97 fps, 2:41, 1284.6 MB");
  SetLang("de");
  EXPECT_EQ(line(), "Original: 1920×1080, 29,97 fps, 2:41, 1284,6 MB");
}

TEST_F(CatalogTest, ErrorArgumentPrintsItsMessage) {
  EXPECT_EQ(T("e_save", makeError("disk full")),
            "could not save the result next to the original: disk full");
  EXPECT_EQ(T("e_correct", 3) + " …", "Size correction 3: encoding …");
}

TEST_F(CatalogTest, NumRoundsLikePrintfAndTakesTheLanguagesDecimalMark) {
  // Exact ties go to the even digit: 2.5 gives 2, 3.5 gives 4, and 0.125 gives 0.12. The double
  // nearest to 0.005 lies slightly above it, so it is no tie and gives 0.01. A negative number of
  // decimals counts as none, and large values get neither an exponent nor grouping.
  struct Case {
    const char* lang;
    int decimals;
    double x;
    const char* want;
  } cases[] = {
      {"en", 1, 24.5, "24.5"},      {"ja", 1, 24.5, "24.5"},  {"fr", 1, 24.5, "24,5"},
      {"de", 2, 1284.6, "1284,60"}, {"en", 0, 2.5, "2"},      {"en", 0, 3.5, "4"},
      {"de", 0, 2.5, "2"},          {"en", 2, 0.125, "0.12"}, {"de", 1, -1.25, "-1,2"},
      {"en", 1, 1e7, "10000000.0"}, {"en", -1, 2.5, "2"},     {"ar", 2, 0.005, "0.01"},
  };
  for (const auto& c : cases) {
    SetLang(c.lang);
    EXPECT_EQ(Num(c.decimals, c.x), c.want) << c.lang << ' ' << c.decimals << ' ' << c.x;
  }
}

TEST_F(CatalogTest, DecimalCommaInExactlyEightLanguages) {
  const std::vector<std::string_view> comma = {"de", "nl", "pt", "fr", "es", "it", "pl", "tr"};
  for (std::string_view code : languages) {
    SetLang(code);
    const bool wantComma = std::ranges::find(comma, code) != comma.end();
    EXPECT_EQ(Num(1, 0.5), wantComma ? "0,5" : "0.5") << code;
  }
}

TEST_F(CatalogTest, EnglishNumbersKeepThePointUnderAGermanLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string behind the returned
  // pointer.
  const std::string saved = old ? old : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
    BREVONA_SKIP_OUTSIDE_CI("de_DE.UTF-8 is not installed");
  // The texts are collected first and the locale is restored before they are compared, so the
  // checks run under the old locale.
  const std::string en = Num(2, 1284.6);
  const std::string line = T("original", 1920, 1080, Num(2, 29.97), fmtDur(161.4), Num(1, 1.5));
  SetLang("de");
  const std::string de = Num(2, 1284.6);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(en, "1284.60");
  EXPECT_EQ(line, "Original: 1920×1080, 29.97 fps, 2:41, 1.5 MB");
  EXPECT_EQ(de, "1284,60");
}

TEST(FmtDurTest, RoundsToWholeSeconds) {
  // Rounding comes before the split into units, so it can carry: 59.5 becomes 60 seconds and shows
  // 1:00, and 3599.5 becomes 1:00:00. Hours appear only when needed and are not turned into days.
  // NaN counts as zero. The largest case is 9223372036.85 seconds, rounded up to 9223372037, which
  // is 2562047 hours, 47 minutes and 17 seconds.
  struct Case {
    double seconds;
    const char* want;
  } cases[] = {
      {0, "0:00"},
      {161.4, "2:41"},
      {59.5, "1:00"},
      {599.49, "9:59"},
      {3599.5, "1:00:00"},
      {3725, "1:02:05"},
      {36000, "10:00:00"},
      {0.4999, "0:00"},
      {0.5, "0:01"},
      {3599.4, "59:59"},
      {360000, "100:00:00"},
      {std::nan(""), "0:00"},
      // beyond a 64-bit nanosecond count: held at its limit, 2^63-1 ns
      {1e300, "2562047:47:17"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fmtDur(c.seconds), c.want) << c.seconds;
}

// One thread switches languages while others read; every reader must see one whole code and
// texts of one language.
TEST_F(CatalogTest, ReadersSeeWholeCodesWhileTheLanguageChanges) {
  // Filled before the threads start and not changed afterwards, so the readers can share it
  // without a lock.
  std::vector<std::string> doneTexts;
  for (std::string_view code : languages) {
    SetLang(code);
    doneTexts.push_back(T("e_done"));
  }
  SetLang("en");

  std::atomic<bool> writing{true};
  // Readers only count what is wrong, and the main thread judges the total once they have ended.
  std::atomic<int> bad{0};
  auto reader = [&] {
    // Checks before it tests the flag, so each reader makes at least one pass even if the writer
    // has finished by then.
    do {
      const std::string lang = curLang();
      if (std::ranges::find(languages, lang) == languages.end()) ++bad;
      if (std::ranges::find(doneTexts, T("e_done")) == doneTexts.end()) ++bad;
      const std::string n = Num(1, 0.5);
      if (n != "0.5" && n != "0,5") ++bad;
    } while (writing.load());
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back(reader);
  // The unknown codes add the fallback to English to the switching. 2000 rounds of nine codes make
  // 18000 switches.
  const char* codes[] = {"de", "xx", "ar", "ja", "", "DE", "zh", "pl", "en"};
  for (int round = 0; round < 2000; ++round)
    for (const char* code : codes)
      SetLang(code);
  // Must come before the joins, or the readers would never end.
  writing = false;
  for (auto& t : readers)
    t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(CatalogTest, ArabicKeepsSizesAndFileNamesInTheirOwnOrder) {
  // In right-to-left text "3840×2160" would read "2160×3840", and "planned" followed by
  // "lowfps" would be jumbled: the pair and the file name pattern are isolated, and "planned"
  // ends with a right-to-left mark.
  SetLang("ar");
  // The first two open and close a left-to-right isolate. The third is the invisible right-to-left
  // mark.
  const std::string lri = "\u2066", pdi = "\u2069", rlm = "\u200f";
  const std::string pair = lri + "3840×2160" + pdi;
  // The width and height are numbers while the rest are ready strings. The isolate must enclose
  // the whole pair, not each number.
  EXPECT_NE(T("original", 3840, 2160, "30", "2:41", "1284.6").find(pair), std::string::npos);
  const std::string planned = T("planned", 3840, 2160, "24.5");
  EXPECT_NE(planned.find(pair), std::string::npos);
  EXPECT_TRUE(planned.ends_with("MB" + rlm)) << planned;
  EXPECT_NE(T("e_encode", 3840, 2160).find(pair), std::string::npos);
  EXPECT_NE(T("abouttext", "Brevona", "1.0.0", "Brevona").find(lri + "…_Brevona_25MB.mp4" + pdi),
            std::string::npos);
  // "Done in" as a span of time, not a clock time.
  EXPECT_TRUE(T("done", "6:12", "a.mp4", "24.31", 1920, 1080).starts_with("اكتمل خلال 6:12"));
}

TEST_F(CatalogTest, PortugueseIsEuropeanThroughout) {
  SetLang("pt");
  // Lists the keys whose texts could use one of the words below, so a new message of that kind has
  // to be added here.
  for (const char* key : {"unusable", "e_notvideo", "e_novideo", "e_sizecheck", "cancelled",
                          "failed", "e_saving", "e_save", "e_unreach", "badsize", "abouttext",
                          "e_correct", "e_analyse", "e_encode", "e_calib", "e_nostart", "hdr"}) {
    const std::string text = T(key);
    // Fragments, matched with case: "odificando" finds the word with a large or a small first
    // letter, while "salv" and "Salv" are both needed.
    for (const char* brazilian :
         {"arquivo", "salv", "Salv", "Digite", "Analisando", "odificando", "Estimando",
          "aplicativo", "padrão", "Observação", "players", "mecanismo"})
      EXPECT_EQ(text.find(brazilian), std::string::npos) << key << ": " << brazilian;
  }
}

} // namespace
} // namespace brevona
