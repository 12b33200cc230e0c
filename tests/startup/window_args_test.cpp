// The file: addresses that file managers pass on the command line: which name a file of this
// computer, and which path.
#include "app/window_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brevona {
namespace {

TEST(WindowArgsTest, LocalFileAddressesAndTheirPaths) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///home/u/clip.mp4", "/home/u/clip.mp4"},
      {"file:/home/u/clip.mp4", "/home/u/clip.mp4"},
      {"FILE:///a.mp4", "/a.mp4"},
      {"file://localhost/a.mp4", "/a.mp4"},
      {"file://LocalHost/a.mp4", "/a.mp4"},
      {"file://this-pc/a.mp4", "/a.mp4"}, // this computer's own name
      {"file:///a%20b%2Fc%25.mp4", "/a b/c%.mp4"},
      {"file:///%E6%97%A5%E6%9C%AC.mkv", "/日本.mkv"},
      {"file:///%ff.mkv", "/\xff.mkv"}, // a name that is not UTF-8 is still a name
      {"file://other-pc/a.mp4", std::nullopt},
      {"file://other-pc", std::nullopt},
      {"file://", std::nullopt},
      {"file:", std::nullopt},
      {"file:relative.mp4", std::nullopt},
      {"file:///a%2.mp4", std::nullopt},
      {"file:///a%zz.mp4", std::nullopt},
      {"file:///a%", std::nullopt},
      {"file:///a%00b.mp4", std::nullopt},
      {"file:///a.mp4?x=1", std::nullopt},
      {"file:///a.mp4#t=3", std::nullopt},
      {"https://example.org/a.mp4", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localPathOfFileUri(c.uri, "this-pc"), c.path) << c.uri;
  }
}

TEST(WindowArgsTest, WhatCountsAsAnAddress) {
  struct Case {
    const char* word;
    bool uri;
  } cases[] = {
      {"file:///a.mp4", true},    {"file:/a.mp4", true}, {"https://x/a.mp4", true},
      {"smb://host/a.mp4", true}, {"a+b.c-d://x", true}, {"clip.mp4", false},
      {"C:/clip.mp4", false},     {"a:b.mp4", false},    {"1ab://x", false},
      {"file:a.mp4", false},      {":x", false},         {"/abs/file:///x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looksLikeUri(c.word), c.uri) << c.word;
  }
}

} // namespace
} // namespace brevona
