#pragma once
// A test that needs something of the machine (the German locale, a private session bus, the
// system engine's H.264 and H.265 encoders, root to mount a small file system) skips where it is
// missing, but not in CI (BREVONA_CI=1): there a skip would hide a check that never ran, so it
// fails instead. scripts/deps.sh installs what these tests need; CI runs them as root.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace brevona::testing {

inline bool inCi() {
  const char* v = std::getenv("BREVONA_CI");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// Sets the German locale, a decimal-comma one, for `category`: its Linux name, or the Windows C
// library's. Returns what setlocale returned (null when neither is there).
inline const char* setGermanLocale(int category) {
  if (const char* set = std::setlocale(category, "de_DE.UTF-8")) return set;
  return std::setlocale(category, "German_Germany");
}

// For a test that goes on with less when the thing is missing: a failure in CI only.
inline void missingInCi(const char* what) {
  if (inCi()) ADD_FAILURE() << what << " (CI needs it: bash scripts/deps.sh)";
}

} // namespace brevona::testing

// Skips the test, or fails it in CI (both end the test).
#define BREVONA_SKIP_OUTSIDE_CI(what)                                                              \
  do {                                                                                             \
    if (::brevona::testing::inCi())                                                                \
      GTEST_FAIL() << (what) << " (CI needs it: bash scripts/deps.sh)";                            \
    GTEST_SKIP() << (what);                                                                        \
  } while (false)
