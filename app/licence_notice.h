#pragma once
// The licence notice of the about box: what the program embeds and under which licences. The
// engine's paragraph is worded from its build configuration; the texts of the components come
// from resources/licence/, linked into the program image at build time.

#include <string>
#include <string_view>

namespace brevona {

// The notice for the engine whose "-version" text (first line and "configuration:" line, and for
// our own static build its "sources:" and "static libraries:" lines) is `engineVersion`.
[[nodiscard]] std::string licenceNoticeFor(std::string_view engineVersion);
// The same for the engine held in the program image.
[[nodiscard]] std::string licenceNotice();

// The component texts as the program image holds them, byte for byte as in resources/licence/.
// Each ends with a line break; where a component's version belongs, the text holds
// kLicenceVersionMark once.
struct LicenceTexts {
  std::string_view svtAv1;    // svt-av1.txt: the Clear BSD License and the patent licence
  std::string_view opus;      // opus.txt
  std::string_view dav1d;     // dav1d.txt
  std::string_view x264;      // x264.txt
  std::string_view x265;      // x265.txt
  std::string_view interface; // interface.txt: the fonts and the web view
};
[[nodiscard]] LicenceTexts licenceTexts();

// Replaced by " VERSION" when the build names the component's version, else by nothing.
inline constexpr std::string_view kLicenceVersionMark = "{{VERSION}}";

} // namespace brevona
