/*
 * Composes the third-party notice from the engine's own version text, so that it names what that
 * build really contains. Single lines of the text give the version, the configure options and the
 * source packages; the options decide the licence wording and which component texts are added. The
 * component texts are embedded byte arrays, viewed in place and copied only when they go into the
 * notice.
 */
#include "app/licence_notice.h"

#include "i18n/catalog.h"
#include "resources/engine/engine_images.h"

#include <cstddef>

extern "C" {
// C linkage keeps these names unmangled, as the embedded data defines them. An array of unknown
// bound carries no length, hence a size constant beside each.
extern const unsigned char brevonaLicence_svt_av1[];
extern const std::size_t brevonaLicence_svt_av1_size;
extern const unsigned char brevonaLicence_opus[];
extern const std::size_t brevonaLicence_opus_size;
extern const unsigned char brevonaLicence_dav1d[];
extern const std::size_t brevonaLicence_dav1d_size;
extern const unsigned char brevonaLicence_x264[];
extern const std::size_t brevonaLicence_x264_size;
extern const unsigned char brevonaLicence_x265[];
extern const std::size_t brevonaLicence_x265_size;
extern const unsigned char brevonaLicence_interface[];
extern const std::size_t brevonaLicence_interface_size;
}

namespace brevona {

namespace {

// Makes a view without copying, which is valid for the whole run because the arrays have static
// storage.
std::string_view embedded(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

// The line of `text` that starts with `prefix`, without the prefix; empty when there is none.
std::string_view lineAfter(std::string_view text, std::string_view prefix) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without '\n' ends at the end of the text; `pos` then passes the size and the
    // loop stops. The first line that matches wins.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    if (line.starts_with(prefix)) return line.substr(prefix.size());
    pos = end + 1;
  }
  return {};
}

// The upstream version of the source package `pkg` in our build's "sources:" line, whose items
// read "opus 1.5.2-2", "svt-av1 2.3.0+dfsg (its original tarball)" or "ffmpeg 7:7.1.5-0+deb13u1";
// empty when the line does not name it.
std::string upstreamVersion(std::string_view sources, std::string_view pkg) {
  std::size_t pos = 0;
  while (pos < sources.size()) {
    std::size_t end = sources.find(", ", pos);
    if (end == std::string_view::npos) end = sources.size();
    const std::string_view item = sources.substr(pos, end - pos);
    // The space after the name must match too, so "opus" does not accept an item that begins
    // "opus-tools". The size test keeps that index within the item.
    if (item.size() > pkg.size() && item.starts_with(pkg) && item[pkg.size()] == ' ') {
      std::string_view v = item.substr(pkg.size() + 1);
      // Three cuts leave the upstream part: first anything after a space, then the epoch, then the
      // packaging suffix. "7:7.1.5-0+deb13u1" becomes "7.1.5-0+deb13u1" and then "7.1.5";
      // "2.3.0+dfsg (its original tarball)" becomes "2.3.0+dfsg" and then "2.3.0".
      v = v.substr(0, v.find(' '));
      if (const std::size_t epoch = v.find(':'); epoch != std::string_view::npos)
        v.remove_prefix(epoch + 1);
      return std::string(v.substr(0, v.find_first_of("+-~")));
    }
    // Steps over the two characters of ", ".
    pos = end + 2;
  }
  return {};
}

// " VERSION" when known, else nothing.
std::string spaced(const std::string& version) {
  // The space belongs to the version, so an unknown version leaves no gap where the mark stood.
  return version.empty() ? version : " " + version;
}

// A component's text with its version mark replaced by spaced(version).
std::string withVersion(std::string_view text, const std::string& version) {
  // Replaces the first mark only; a text without one comes back unchanged.
  std::string out(text);
  if (const std::size_t at = out.find(kLicenceVersionMark); at != std::string::npos)
    out.replace(at, kLicenceVersionMark.size(), spaced(version));
  return out;
}

// Looks for the option as a whole word, bounded by spaces or the ends of the text, so
// "--enable-gpl" is not found inside a longer option. `option` must not be empty, or the search
// could stay at one position for ever.
bool hasOption(std::string_view configuration, std::string_view option) {
  std::size_t pos = 0;
  while ((pos = configuration.find(option, pos)) != std::string_view::npos) {
    const std::size_t end = pos + option.size();
    const bool startOk = pos == 0 || configuration[pos - 1] == ' ';
    const bool endOk = end == configuration.size() || configuration[end] == ' ';
    if (startOk && endOk) return true;
    pos = end;
  }
  return false;
}

} // namespace

LicenceTexts licenceTexts() {
  return {
      .svtAv1 = embedded(brevonaLicence_svt_av1, brevonaLicence_svt_av1_size),
      .opus = embedded(brevonaLicence_opus, brevonaLicence_opus_size),
      .dav1d = embedded(brevonaLicence_dav1d, brevonaLicence_dav1d_size),
      .x264 = embedded(brevonaLicence_x264, brevonaLicence_x264_size),
      .x265 = embedded(brevonaLicence_x265, brevonaLicence_x265_size),
      .interface = embedded(brevonaLicence_interface, brevonaLicence_interface_size),
  };
}

std::string licenceNoticeFor(std::string_view engineVersion) {
  std::string_view version = lineAfter(engineVersion, "ffmpeg version ");
  version = version.substr(0, version.find(' '));
  // The prefix has no space after the colon, so the value keeps its leading one. The configuration
  // line further down relies on that when it appends the value straight after its own colon.
  const std::string_view configuration = lineAfter(engineVersion, "configuration:");
  const bool gpl = hasOption(configuration, "--enable-gpl");
  const bool v3 = hasOption(configuration, "--enable-version3");
  const bool nonfree = hasOption(configuration, "--enable-nonfree");
  const bool svt = hasOption(configuration, "--enable-libsvtav1");
  const bool opus = hasOption(configuration, "--enable-libopus");
  const bool x264 = hasOption(configuration, "--enable-libx264");
  const bool x265 = hasOption(configuration, "--enable-libx265");
  const bool dav1d = hasOption(configuration, "--enable-libdav1d");
  // Our own build records the source packages it was made from and what it links statically.
  const std::string_view sources = lineAfter(engineVersion, "sources: ");
  const std::string_view staticLibs = lineAfter(engineVersion, "static libraries: ");
  const std::string name(appName);
  const LicenceTexts texts = licenceTexts();

  // Two options choose among four licences: GPL 3 with both, GPL 2 with gpl alone, LGPL 3 with
  // version3 alone, and LGPL 2.1 with neither.
  std::string licence = gpl ? (v3 ? "the GNU General Public License version 3 or later"
                                  : "the GNU General Public License version 2 or later")
                            : (v3 ? "the GNU Lesser General Public License version 3 or later"
                                  : "the GNU Lesser General Public License version 2.1 or later");
  std::string s = "Third-party components\n----------------------\n\n";
  s += name + " contains two separate programs, \"ffmpeg\" and \"ffprobe\", which it starts to "
              "analyse and convert videos. They are built from FFmpeg";
  if (!version.empty()) {
    s += ' ';
    s += version;
  }
  s += " under " + licence;
  if (gpl) s += ", because this build includes components under the GPL";
  if (nonfree) s += "; this build also includes non-free components and may not be redistributed";
  s += ".";
  std::string encoders;
  // Joins the encoders into one list; with SVT-AV1 and x264 it reads "AV1 by SVT-AV1, H.264 by
  // x264".
  auto addEncoder = [&](std::string_view text) {
    if (!encoders.empty()) encoders += ", ";
    encoders += text;
  };
  if (svt) addEncoder("AV1 by SVT-AV1");
  if (x265) addEncoder("H.265 by x265");
  if (x264) addEncoder("H.264 by x264");
  if (!encoders.empty()) s += " Inside \"ffmpeg\", video is encoded in " + encoders;
  // Opus continues the video sentence if there is one and otherwise opens its own. The full stop
  // is added once, after either form.
  if (opus)
    s += encoders.empty() ? " Inside \"ffmpeg\", audio is encoded in Opus by libopus"
                          : ", and audio in Opus by libopus";
  if (!encoders.empty() || opus) s += ".";
  if (dav1d) s += " AV1 video is decoded by dav1d.";
  // An engine text without a "sources:" line skips this whole passage, static libraries included,
  // and the component texts below then carry no version.
  if (!sources.empty()) {
    s += " They are built from the Debian source packages " + std::string(sources);
    if (!staticLibs.empty())
      s += " and linked statically with " + std::string(staticLibs) +
           " (zlib under the zlib licence, the GNU C Library under the GNU Lesser General Public "
           "License version 2.1 or later)";
    s += ".";
  }
  s += " The complete corresponding source code of FFmpeg and of the libraries built into it, and "
       "the exact build configuration, are available from the publisher on request. The licence "
       "texts can be read at https://www.gnu.org/licenses/.\n";
  if (!configuration.empty())
    s += "FFmpeg build configuration:" + std::string(configuration) + "\n";
  s += "\n";
  // Added whatever the options say, unlike the component texts after it.
  s += texts.interface;
  // Appended piece by piece: GCC 12's optimiser warns (-Wrestrict) about "literal" + string.
  const auto addText = [&s](const std::string& text) {
    s += '\n';
    s += text;
  };
  if (svt) addText(withVersion(texts.svtAv1, upstreamVersion(sources, "svt-av1")));
  if (opus) addText(withVersion(texts.opus, upstreamVersion(sources, "opus")));
  if (dav1d) addText(withVersion(texts.dav1d, upstreamVersion(sources, "dav1d")));
  // The x264 and x265 texts go in as they are, without a version filled in.
  if (x264) {
    s += "\n";
    s += texts.x264;
  }
  if (x265) {
    s += "\n";
    s += texts.x265;
  }
  return s;
}

std::string licenceNotice() {
  return licenceNoticeFor(engineVersionText());
}

} // namespace brevona
