// The catalogue's content: its keys, the English texts, the translations' placeholders and the
// layout of messages.json.

#include "i18n/catalog.h"

#include "i18n/catalog_internal.h"
#include "i18n/product.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace brevona {
namespace {

using i18n::catalog;

// Every key with its English text; the order is the order of messages.json. The about text is
// checked apart because it carries the maker's settings.
const std::vector<std::pair<std::string, std::string>>& englishTexts() {
  // A vector rather than a map, because SourceLayout compares the order as well as the keys.
  // "abouttext" has an empty text only to hold its place in the order and the count; EnglishTexts
  // skips it. A new key has to go in here at the same position as in messages.json.
  static const std::vector<std::pair<std::string, std::string>> texts = {
      {"abouttitle", "About %s"},
      {"abouttext", ""},
      {"unusable", "This file cannot be used: %s"},
      {"original", "Original: %d×%d, %s fps, %s, %s MB"},
      {"badsize", "Please enter a size between 1 and 4000 MB."},
      {"fits", "This video already fits the limit. No compression needed."},
      {"planned", "Planned result: %d×%d, at most %s MB"},
      {"lowfps", ", %s fps"},
      {"soft", " – very long video, the picture will be noticeably soft"},
      {"hdr", "Note: HDR video. It is saved as standard 8-bit video with its HDR tags; some "
              "players may show it slightly differently."},
      {"done", "Done in %s: %s – %s MB, %d×%d."},
      {"cancelled", "Cancelled. Nothing was saved."},
      {"nothing", "This video already fits the limit. Nothing to do."},
      {"failed", "Not completed. Nothing was saved."},
      {"e_analyse", "Analysing video …"},
      {"e_notvideo", "the file could not be read as a video (%s)"},
      {"e_badprobe", "unexpected analysis result: %v"},
      {"e_novideo", "the file contains no usable video track"},
      {"e_nodur", "the length of the video could not be determined"},
      {"e_toolong", "the video is too long for %s MB (%s min). Even at the lowest resolution "
                    "there would be no usable picture."},
      {"e_encode", "Encoding (%d×%d)"},
      {"e_calib", "Estimating the right bitrate …"},
      {"e_correct", "Size correction %d: encoding"},
      {"e_saving", "Saving …"},
      {"e_done", "Done"},
      {"e_unreach", "the target size of %s MB could not be reached; no file was saved"},
      {"e_overwrite", "the output would overwrite the original"},
      {"e_save", "could not save the result next to the original: %v"},
      {"e_sizecheck", "size check of the saved file failed; the file was removed"},
      {"e_nostart", "the video engine could not be started: %v"},
      {"e_encfail", "encoding failed: %s"},
      {"e_undecodable", "the video could not be decoded; the file may be damaged"},
      {"e_badresult", "the encoded file failed its check (%s); nothing was saved"},
      {"e_notfile", "this is not an ordinary file (a pipe, a device or a socket)"},
      {"e_badlabel", "the name addition must not contain “/” or “..”"},
      {"e_unknown", "unknown error"},
      {"e_signal", "the encoder was stopped by signal %d"},
      {"e_sigkill",
       "the encoder was stopped by signal %d; the computer may have run out of memory"},
      {"e_notmedia",
       "this is not a video file (playlists, lists of files, pictures and texts cannot be used)"},
      {"e_noexec",
       "The temporary folder %s does not allow programs to run (%s). Choose another folder of your "
       "own with the TMPDIR environment variable, for example: TMPDIR=$HOME/.cache brevona"},
      {"savedhere", "The result is saved here: %s"},
      {"dropbusy", "A video is being compressed. Drop another one when it has finished."},
      {"droplocal", "Only files on this computer can be dropped here."},
      {"dropfirst", "%d files were dropped; only the first one is used: %s"},
      {"argfirst", "%d files were given; only the first one is used: %s"},
      {"argremote", "Only files on this computer can be opened: %s"},
  };
  return texts;
}

// The key is ignored: each key is expected to have the full list of languages, in the order of
// `languages`. The views point into that list and copy no text.
std::vector<std::string_view> languagesOf(std::string_view) {
  return {languages.begin(), languages.end()};
}

// The placeholders of a text in order, e.g. "dds" for "%d×%d, %s"; "%%" is none.
std::string placeholders(std::string_view text) {
  std::string out;
  // Testing i + 1 against the size keeps the look-ahead inside the text. An empty text gives "",
  // and a lone "%" at the very end is not counted.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (text[i + 1] != '%') out += text[i + 1];
    // Steps over the character after the percent sign as well, so the second half of "%%" cannot
    // start a placeholder. In "%%d" the pair is skipped and the d is plain text, which gives "";
    // "%d%%" gives "d".
    ++i;
  }
  return out;
}

// A file that cannot be opened gives an empty string instead of an error, which is why
// SourceLayout first asserts that the text is not empty. Binary mode keeps the bytes as they are
// for the exact comparison there.
std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MessagesTest, HoldsExactlyTheKeys) {
  // Equal counts together with the presence of each listed key rule out an extra key in the
  // catalogue, provided the table lists no key twice.
  EXPECT_EQ(catalog().size(), englishTexts().size());
  for (const auto& [key, text] : englishTexts())
    EXPECT_TRUE(catalog().contains(key)) << key;
}

TEST(MessagesTest, EnglishTexts) {
  for (const auto& [key, want] : englishTexts()) {
    if (key == "abouttext") continue;
    // Compares the stored text with its placeholders unfilled, so the current language plays no
    // part.
    EXPECT_EQ(catalog().at(key).at("en"), want) << key;
  }
}

TEST(MessagesTest, EnglishAboutTextCarriesTheMakersSettings) {
  SetLang("en");
  const std::string want =
      "Brevona 1.0.0\n"
      "\n"
      "Shrinks a video to fit an email limit (default: 25 MB for Gmail).\n"
      "• Picks the highest resolution the size allows, never upscales.\n"
      "• No colour, contrast, noise or AI filters. Only scaling and, optionally, a gentle "
      "sharpening that compensates the softening caused by scaling.\n"
      "• The original file is only read, never changed. The result is saved next to it as "
      "…_Brevona_25MB.mp4.\n"
      "• Works offline. No data leaves this computer. Nothing is installed; temporary helper "
      "files are removed when the app closes.\n"
      "\n"
      "2026 " +
      std::string(makerName()) + " · All rights reserved.\n" + std::string(makerWeb()) + "\n\n";
  // The arguments fill the placeholders by position: name and version make the first line, and the
  // second name goes into "…_Brevona_25MB.mp4". Another placeholder in this text needs another
  // argument here and in the next test.
  EXPECT_EQ(T("abouttext", appName, appVersion, appName), want);
  EXPECT_EQ(T("abouttitle", appName), "About Brevona");
}

TEST(MessagesTest, EveryLanguageHasTheMakersSettingsInTheSamePlaces) {
  // An empty name or address would match almost anywhere and make the checks below say nothing.
  ASSERT_FALSE(makerName().empty());
  ASSERT_FALSE(makerWeb().empty());
  const std::string tail = "\n" + std::string(makerWeb()) + "\n\n";
  for (std::string_view lang : languages) {
    SetLang(lang);
    const std::string text = T("abouttext", appName, appVersion, appName);
    // Must be fatal: the substr below subtracts the tail's length, which would wrap around if the
    // text were shorter than the tail.
    ASSERT_TRUE(text.ends_with(tail)) << lang;
    const std::string head = text.substr(0, text.size() - tail.size());
    // With the tail cut off, the rights line is the last line of head, so it begins just after the
    // last line break.
    std::string rights = head.substr(head.rfind('\n') + 1);
    // Arabic opens the Latin rights line with a right-to-left mark, so that it aligns right.
    const std::string rlm = "\u200f";
    if (lang == "ar") {
      EXPECT_TRUE(rights.starts_with(rlm)) << rights;
      // The mark is several bytes long in UTF-8, so its size is used rather than 1. It is removed
      // only when present; otherwise the start of the rights line itself would be cut away.
      if (rights.starts_with(rlm)) rights.erase(0, rlm.size());
    }
    EXPECT_TRUE(rights.starts_with("2026 " + std::string(makerName()) + " · ")) << lang << rights;
    EXPECT_TRUE(head.starts_with("Brevona 1.0.0\n\n")) << lang;
    EXPECT_NE(head.find("…_Brevona_25MB.mp4"), std::string::npos) << lang;
    EXPECT_EQ(text.find("{{"), std::string::npos) << lang;
  }
  // The language set here outlasts the loop, so English is put back for whatever runs next in this
  // process.
  SetLang("en");
}

TEST(MessagesTest, TranslationsAreCompleteWithTheEnglishPlaceholders) {
  for (const auto& [key, texts] : catalog()) {
    // English is the reference, and the order counts too. If English gives "ds", a translation
    // giving "sd" fails, since arguments are filled in by position and the number would land in
    // the place of the text.
    const std::string want = placeholders(texts.at("en"));
    const auto langs = languagesOf(key);
    // The loop below finds missing languages; this count finds surplus ones.
    EXPECT_EQ(texts.size(), langs.size()) << key;
    for (std::string_view lang : langs) {
      auto it = texts.find(std::string(lang));
      // Fatal, because the lines below read through the iterator, which must not be done at the
      // end of the map.
      ASSERT_NE(it, texts.end()) << key << '/' << lang;
      EXPECT_FALSE(it->second.empty()) << key << '/' << lang;
      EXPECT_EQ(placeholders(it->second), want) << key << '/' << lang << ": " << it->second;
    }
  }
}

TEST(MessagesTest, SourceLayout) {
  const std::string text = readFile(BREVONA_MESSAGES_SOURCE);
  ASSERT_FALSE(text.empty());
  // ordered_json keeps the keys as they stand in the file. The plain json type sorts them, which
  // would hide a wrong order of keys or languages and change the output of dump below.
  const auto doc = nlohmann::ordered_json::parse(text);

  std::vector<std::string> keys;
  for (const auto& [key, texts] : doc.items()) {
    keys.push_back(key);
    std::vector<std::string> langs;
    for (const auto& [lang, t] : texts.items())
      langs.push_back(lang);
    const auto want = languagesOf(key);
    EXPECT_EQ(langs, std::vector<std::string>(want.begin(), want.end())) << key;
  }
  std::vector<std::string> wantKeys;
  for (const auto& [key, t] : englishTexts())
    wantKeys.push_back(key);
  // Comparing whole lists catches a key that is missing, added or out of place in a single check.
  EXPECT_EQ(keys, wantKeys);

  // One blank per level, characters written directly, line breaks as "\n": exactly what the
  // JSON writer makes with an indent of one and no ASCII escaping.
  EXPECT_EQ(doc.dump(1, ' ', false) + "\n", text);
  EXPECT_EQ(text.find("\\u"), std::string::npos);
}

TEST(MessagesTest, ImageCopyKeepsTheLayout) {
  const std::string_view held = i18n::embeddedCatalog();
  const auto doc = nlohmann::ordered_json::parse(held);
  // Parsing and writing again must give back the same bytes, so the embedded copy keeps the
  // indent, the order of keys and the final line break, with nothing after it.
  EXPECT_EQ(doc.dump(1, ' ', false) + "\n", held);
  EXPECT_EQ(held.find("{{"), std::string_view::npos);
}

} // namespace
} // namespace brevona
