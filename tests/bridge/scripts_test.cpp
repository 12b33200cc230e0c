/*
 * Fixes the exact script text that the host hands to the page: the facade object whose methods
 * forward to the window.ss_ functions, and the calls that report loading, progress and the end of
 * a run. Texts are compared whole, so a change in spacing, quoting or number format fails here.
 * The last test repeats the progress call under a decimal-comma locale.
 */
#include "app/bridge.h"
#include "app/host_scripts.h"
#include "tests/ci_required.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace brevona {
namespace {

// In start, l||'' turns a left-out third argument into an empty text, so the host function still
// gets three arguments.
TEST(Facade, IsTheFiveLines) {
  EXPECT_EQ(facadeScript(), "window.brevona={\n"
                            " setLang:l=>window.ss_setLang(l), choose:()=>window.ss_choose(),\n"
                            " load:p=>window.ss_load(p),\n"
                            " describe:(mb,s)=>window.ss_describe(mb,s), "
                            "start:(mb,s,l)=>window.ss_start(mb,s,l||''),\n"
                            " cancel:()=>window.ss_cancel(), openWeb:()=>window.ss_openWeb(), "
                            "showResult:()=>window.ss_showResult(), about:()=>window.ss_about()};");
}

TEST(HostScripts, Table) {
  struct Case {
    std::string got, want;
  };
  // The fraction has four decimals, so 0.123456 becomes 0.1235, and the optional third value has
  // one. 61.25 is exact in binary and lies halfway, so it rounds to the even digit, 61.2. A
  // negative third value is passed on as it is.
  const Case cases[] = {
      {loadedReply(std::nullopt), "{}"},
      {loadedReply("This file cannot be used: \"x\"\n"),
       R"({"error":"This file cannot be used: \"x\"\n"})"},
      {progressScript(0, "Analysing video …"), "onProgress(0.0000,\"Analysing video …\")"},
      {progressScript(0.123456, "a"), "onProgress(0.1235,\"a\")"},
      {progressScript(1, ""), "onProgress(1.0000,\"\")"},
      {progressScript(0.5, "a", 61.25), "onProgress(0.5000,\"a\",61.2)"},
      {progressScript(0.5, "a", -1), "onProgress(0.5000,\"a\",-1.0)"},
      {failedScript(""), "onFinished(false,\"\",false)"},
      {failedScript("Cancelled. Nothing was saved."),
       "onFinished(false,\"Cancelled. Nothing was saved.\",false)"},
      {succeededScript("Done in 0:05: a\"b.mp4 – 1,00 MB, 640×360.", "1,00 MB"),
       "onProgress(1,'');onFinished(true,\"Done in 0:05: a\\\"b.mp4 – 1,00 MB, 640×360.\","
       "true,\"1,00 MB\")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want);
}

// With a decimal comma the call would read onProgress(0,5000,"x"), which is still valid script but
// has three arguments and a fraction of 0.
TEST(HostScripts, FractionKeepsItsPointUnderAGermanLocale) {
  ASSERT_NE(testing::setGermanLocale(LC_ALL), nullptr) << "de_DE.UTF-8 is not installed";
  EXPECT_EQ(progressScript(0.5, "x"), "onProgress(0.5000,\"x\")");
  EXPECT_EQ(progressScript(1, "x"), "onProgress(1.0000,\"x\")");
  // The locale belongs to the whole process, so it is put back for the tests that run afterwards.
  std::setlocale(LC_ALL, "C");
}

} // namespace
} // namespace brevona
