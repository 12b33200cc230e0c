/*
 * Checks the wrapper that bindTyped puts round a typed callable: it takes the arguments as one
 * JSON array text and gives back either JSON text or an error text. The tests follow a call in
 * order, from decoding the arguments through refusing bad ones and encoding the result to turning
 * a thrown exception into an error.
 */
#include "app/typed_binding.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace brevona {
namespace {

struct Seen {
  std::string text;
  double number = 0;
  bool flag = false;
  int calls = 0;
};

// The returned function holds a reference to `seen`, so `seen` must outlive it. The whole record
// is replaced on a call, and the count carries on because the old value is read before the
// assignment.
platform::BoundFn recorder(Seen& seen) {
  return bindTyped(
      [&seen](const std::string& t, double n, bool f) { seen = {t, n, f, seen.calls + 1}; });
}

TEST(BindTyped, DecodesTextNumberAndBoolean) {
  Seen seen;
  auto fn = recorder(seen);
  EXPECT_EQ(fn(R"(["25MB", 24.5, true])"), "null");
  EXPECT_EQ(seen.text, "25MB");
  EXPECT_EQ(seen.number, 24.5);
  EXPECT_TRUE(seen.flag);
  EXPECT_EQ(fn(R"(["", 3, false])"), "null"); // an integer is a number too
  EXPECT_EQ(seen.number, 3.0);
}

TEST(BindTyped, RejectsWithoutCalling) {
  struct Case {
    const char* args;
    const char* error;
  };
  // The number of arguments is judged before their types, so ["a", 1] is a mismatch and names no
  // argument. Types are strict: "1" is not a number and 1 is not a boolean. An object and text
  // that does not parse share one error.
  const Case cases[] = {
      {"[]", "function arguments mismatch"},
      {R"(["a", 1])", "function arguments mismatch"},
      {R"(["a", 1, true, 4])", "function arguments mismatch"},
      {R"([1, 1, true])", "argument 1 must be a text, not number"},
      {R"(["a", "1", true])", "argument 2 must be a number, not string"},
      {R"(["a", null, true])", "argument 2 must be a number, not null"},
      {R"(["a", 1, 1])", "argument 3 must be a boolean, not number"},
      {R"({"a": 1})", "function arguments are not a JSON array"},
      {"[", "function arguments are not a JSON array"},
      {"", "function arguments are not a JSON array"},
  };
  Seen seen;
  auto fn = recorder(seen);
  for (const auto& c : cases) {
    auto r = fn(c.args);
    ASSERT_FALSE(r.has_value()) << c.args;
    EXPECT_EQ(r.error(), c.error) << c.args;
  }
  // The count still being zero shows that a refusal comes before the callable runs, even when the
  // first arguments were good.
  EXPECT_EQ(seen.calls, 0);
}

TEST(BindTyped, ResultsTravelAsJson) {
  auto obj = bindTyped([]() -> nlohmann::json { return {{"text", "a\"b\n"}, {"canStart", true}}; });
  // nlohmann::json keeps object keys sorted, so canStart comes before text although it was added
  // second.
  EXPECT_EQ(obj("[]"), R"({"canStart":true,"text":"a\"b\n"})");
  auto none = bindTyped([]() -> nlohmann::json { return nullptr; });
  EXPECT_EQ(none("[]"), "null");
  // A file name that is not UTF-8 must not make the encoder throw.
  auto bytes = bindTyped([]() -> nlohmann::json { return {{"name", "a\xff"}}; });
  // The byte ff comes out as ef bf bd, the UTF-8 form of the replacement character U+FFFD.
  EXPECT_EQ(bytes("[]"), "{\"name\":\"a\xef\xbf\xbd\"}");
}

TEST(BindTyped, AnExceptionBecomesARejection) {
  auto fn = bindTyped([](double) -> nlohmann::json { throw std::runtime_error("boom"); });
  auto r = fn("[1]");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "internal error: boom");
  // An int is not a std::exception and has no what(), so the error text carries no detail.
  auto odd = bindTyped([]() { throw 42; });
  ASSERT_FALSE(odd("[]").has_value());
  EXPECT_EQ(odd("[]").error(), "internal error");
}

} // namespace
} // namespace brevona
