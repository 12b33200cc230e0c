/*
 * Checks the licence notice that is worked out from what ffmpeg prints about its own build. One
 * test feeds build descriptions to licenceNoticeFor and looks for phrases that must or must not
 * appear, another compares the texts held in the program with the resource files on disk, and the
 * last requires the notice to end with those same files. The tests share no state, but they depend
 * on BREVONA_LICENCE_DIR, which the build must define as the directory of the resource files.
 */
#include "app/licence_notice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace brevona::testing {
namespace {

// Opens in binary mode so that line ends arrive untranslated, as the byte comparison needs. A file
// that cannot be opened records a failure and yields an empty string, so the caller goes on.
// ASSERT_TRUE is not possible here because it returns without a value.
std::string resourceText(const std::string& name) {
  std::ifstream in(std::string(BREVONA_LICENCE_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the first mark and leaves a text without one unchanged. The version brings its own
// leading space, as in " 2.3.0", so that an empty version removes the mark without leaving a space
// behind.
std::string withVersion(std::string text, const std::string& spacedVersion) {
  const std::size_t at = text.find(kLicenceVersionMark);
  if (at != std::string::npos) text.replace(at, kLicenceVersionMark.size(), spacedVersion);
  return text;
}

TEST(LicenceNotice, TellsTheTruthAboutTheEngine) {
  const std::string head =
      "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n";
  struct Case {
    std::string config;
    // Both lists hold plain substrings. A hasNot entry must therefore not be part of any wording
    // that is allowed: "version 2 or later" can be forbidden beside the LGPL because that one
    // reads "version 2.1 or later".
    std::vector<std::string> has, hasNot;
    std::string extra; // the lines that our own static build adds
  };
  // The flags decide the licence: --enable-gpl gives GPL 2 or later, --enable-version3 with it
  // gives GPL 3, and without --enable-gpl it is LGPL 2.1 and the "because" clause is gone.
  // Component versions come from the extra lines with the packaging suffix cut, so 1.5.2-2 becomes
  // 1.5.2 and 2.3.0+dfsg becomes 2.3.0. That is why "libopus: " is wanted in the first case, where
  // no version is known, and "libopus:" is forbidden in the last, where the version stands before
  // the colon.
  const Case cases[] = {
      {"configuration: --prefix=/usr --enable-gpl --enable-libopus --enable-libsvtav1 "
       "--enable-libx265 --enable-libx264",
       {"FFmpeg 5.1.9-0+deb12u1 under the GNU General Public License version 2 or later, because",
        "AV1 by SVT-AV1, H.265 by x265, H.264 by x264, and audio in Opus by libopus.",
        "The Clear BSD License", "Alliance for Open Media Patent License 1.0",
        "x264: ", "x265: ", "libopus: "},
       {"Lesser General Public License version 2.1 or later,", "WebView2", "non-free"},
       ""},
      {"configuration: --enable-gpl --enable-version3 --enable-libx264",
       {"General Public License version 3 or later", "H.264 by x264."},
       {"SVT-AV1", "libopus", "x265"},
       ""},
      {"configuration: --enable-libopus --enable-libsvtav1 --enable-libsvtav1x",
       {"under the GNU Lesser General Public License version 2.1 or later.", "Opus by libopus",
        "SVT-AV1"},
       {"x264", "because"},
       ""},
      {"configuration: --disable-autodetect --enable-static --extra-ldexeflags=-static "
       "--enable-libsvtav1 --enable-libopus --enable-zlib --enable-libdav1d "
       "--enable-encoder='libsvtav1,libopus' --extra-version=0+deb12u1",
       {"FFmpeg 5.1.9-0+deb12u1 under the GNU Lesser General Public License version 2.1 or later.",
        "AV1 by SVT-AV1, and audio in Opus by libopus. AV1 video is decoded by dav1d.",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line of the notice, split
        "built from the Debian source packages ffmpeg 5.1.9-0+deb12u1, svt-av1 1.4.1+dfsg-1, dav1d "
        "1.0.0-2+deb12u1 and linked statically with glibc 2.36-9, opus 1.3.1-3 (zlib under",
        "dav1d 1.0.0: https://code.videolan.org/videolan/dav1d - BSD 2-Clause License",
        "FFmpeg build configuration: --disable-autodetect"},
       {"General Public License version 2 or later", "x264", "x265", "because"},
       "sources: ffmpeg 5.1.9-0+deb12u1, svt-av1 1.4.1+dfsg-1, dav1d 1.0.0-2+deb12u1\n"
       "static libraries: glibc 2.36-9, opus 1.3.1-3\n"},
      // Our build from Debian 13's sources, with Opus built in and svt-av1 from its tarball.
      {"configuration: --disable-autodetect --enable-static --extra-ldexeflags=-static "
       "--enable-libsvtav1 --enable-libopus --enable-zlib --enable-libdav1d "
       "--enable-encoder='libsvtav1,libopus' --extra-version=0+deb13u1",
       {"built from the Debian source packages opus 1.5.2-2, svt-av1 2.3.0+dfsg (its original "
        "tarball), dav1d 1.5.1-1, ffmpeg 7:7.1.5-0+deb13u1 and linked statically with glibc "
        "2.36-9+deb12u15, zlib 1:1.2.13.dfsg-1+deb12u1 (zlib under",
        "\nSVT-AV1 2.3.0: https://gitlab.com/AOMediaCodec/SVT-AV1",
        "\nlibopus 1.5.2: https://opus-codec.org", "\ndav1d 1.5.1: https://code.videolan.org"},
       {"General Public License version 2 or later", "x264", "because", "libopus:", "SVT-AV1:"},
       "sources: opus 1.5.2-2, svt-av1 2.3.0+dfsg (its original tarball), dav1d 1.5.1-1, ffmpeg "
       "7:7.1.5-0+deb13u1\n"
       "static libraries: glibc 2.36-9+deb12u15, zlib 1:1.2.13.dfsg-1+deb12u1\n"},
  };
  for (const auto& c : cases) {
    // A non-empty extra ends with its own line feed, so none is added after it.
    const std::string notice = licenceNoticeFor(head + c.config + "\n" + c.extra);
    for (const auto& s : c.has)
      EXPECT_NE(notice.find(s), std::string::npos) << s << "\n" << notice;
    for (const auto& s : c.hasNot)
      EXPECT_EQ(notice.find(s), std::string::npos) << s << "\n" << notice;
    // The fonts and the web view belong to the interface, so they are named whatever the engine
    // was built with.
    EXPECT_NE(notice.find("Inter and Jost, under the SIL Open Font License 1.1"),
              std::string::npos);
    EXPECT_NE(notice.find("WebKitGTK"), std::string::npos);
  }
}

TEST(LicenceNotice, TheHeldTextsAreTheResourceFilesByteForByte) {
  const LicenceTexts held = licenceTexts();
  struct Case {
    const char* file;
    std::string_view held;
    bool versioned; // the text names the component's version
  };
  const Case cases[] = {
      {"svt-av1.txt", held.svtAv1, true}, {"opus.txt", held.opus, true},
      {"dav1d.txt", held.dav1d, true},    {"x264.txt", held.x264, false},
      {"x265.txt", held.x265, false},     {"interface_linux.txt", held.interface, false},
  };
  for (const auto& c : cases) {
    const std::string file = resourceText(c.file);
    EXPECT_EQ(c.held, file) << c.file;
    // The notice puts one more line feed after a text to make an empty line, which works only if
    // the text itself ends with one.
    EXPECT_TRUE(file.ends_with('\n')) << c.file;
    // A NUL would cut the text short wherever it is handled as a C string.
    EXPECT_EQ(file.find('\0'), std::string::npos) << c.file;
    // The mark must be there exactly once in a versioned text and not at all in the others,
    // because withVersion fills in just the first one.
    const std::size_t mark = file.find(kLicenceVersionMark);
    EXPECT_EQ(mark != std::string::npos, c.versioned) << c.file;
    if (mark != std::string::npos) {
      EXPECT_EQ(file.find(kLicenceVersionMark, mark + 1), std::string::npos) << c.file;
    }
  }
}

// The notice ends with the texts whole, in a fixed order, each after an empty line, with the
// version that the build names (or none) in place of the mark.
TEST(LicenceNotice, EndsWithTheResourceTextsWhole) {
  const std::string head =
      "ffmpeg version 7.1.5-0+deb13u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
      "configuration: --enable-gpl --enable-libsvtav1 --enable-libopus --enable-libdav1d "
      "--enable-libx264 --enable-libx265\n";
  const std::string sources = "sources: opus 1.5.2-2, svt-av1 2.3.0+dfsg (its original tarball), "
                              "dav1d 1.5.1-1, ffmpeg 7:7.1.5-0+deb13u1\n";
  struct Case {
    // The engine's whole output, not only a version number.
    std::string version;
    std::vector<std::string> spaced; // svt-av1, opus, dav1d
  };
  // The same build with and without its sources line. In the second case the banner's 7.1.5 is
  // ffmpeg's own version and must not be lent to the components, so their marks become empty.
  const Case cases[] = {
      {head + sources, {" 2.3.0", " 1.5.2", " 1.5.1"}},
      {head, {"", "", ""}},
  };
  for (const auto& c : cases) {
    // Each file already ends with a line feed, so the one added after it makes the empty line. The
    // last text gets none, since nothing may follow it.
    const std::string tail = "FFmpeg build configuration: --enable-gpl --enable-libsvtav1 "
                             "--enable-libopus --enable-libdav1d --enable-libx264 "
                             "--enable-libx265\n\n" +
                             resourceText("interface_linux.txt") + "\n" +
                             withVersion(resourceText("svt-av1.txt"), c.spaced[0]) + "\n" +
                             withVersion(resourceText("opus.txt"), c.spaced[1]) + "\n" +
                             withVersion(resourceText("dav1d.txt"), c.spaced[2]) + "\n" +
                             resourceText("x264.txt") + "\n" + resourceText("x265.txt");
    const std::string notice = licenceNoticeFor(c.version);
    EXPECT_TRUE(notice.ends_with(tail)) << notice;
    // Searches the whole notice, so a mark left in front of the tail is found too.
    EXPECT_EQ(notice.find(kLicenceVersionMark), std::string::npos);
  }
  // Without the components, only the interface's text follows the engine's paragraph.
  const std::string bare = licenceNoticeFor("configuration: --enable-gpl\n");
  EXPECT_TRUE(bare.ends_with("FFmpeg build configuration: --enable-gpl\n\n" +
                             resourceText("interface_linux.txt")))
      << bare;
}

} // namespace
} // namespace brevona::testing
