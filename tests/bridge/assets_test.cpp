/*
 * Checks the base64 encoder first, then the page assembly twice: on tiny templates through
 * assemblePage, and on the held page through assembledPage. The last test searches the finished
 * page for the encoder's own output, so it proves little unless the base64 vectors pass too.
 */
#include "app/page_assets.h"
#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevona {
namespace {

std::string b64(std::string_view s) {
  return base64Encode({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
}

TEST(Base64, Rfc4648Vectors) {
  EXPECT_EQ(b64(""), "");
  EXPECT_EQ(b64("f"), "Zg==");
  EXPECT_EQ(b64("fo"), "Zm8=");
  EXPECT_EQ(b64("foo"), "Zm9v");
  EXPECT_EQ(b64("foob"), "Zm9vYg==");
  EXPECT_EQ(b64("fooba"), "Zm9vYmE=");
  EXPECT_EQ(b64("foobar"), "Zm9vYmFy");
}

// The three bytes fb ff fe encode to "+//+", which shows the alphabet with + and / rather than the
// URL one. 300 bytes are 100 groups of three, so the output is exactly 400 characters with no
// padding.
TEST(Base64, HighBytesUseTheStandardAlphabetWithoutBreaks) {
  EXPECT_EQ(b64("\xfb\xff\xfe"), "+//+");
  const std::string big(300, '\xff');
  const std::string out = b64(big);
  EXPECT_EQ(out.size(), 400u);
  EXPECT_EQ(out.find('\n'), std::string::npos);
}

TEST(AssemblePage, OnePassLeftToRight) {
  struct Case {
    const char* html;
    const char* want;
  };
  // The fixed arguments put "T" for THEME, "J" for JOST and the text "{{THEME}}" for INTER. A
  // second pass over the result would turn "J|{{THEME}}|J" into "J|T|J". Unknown or unclosed marks
  // stay as they are.
  const Case cases[] = {
      {"<body class=\"{{THEME}}\">", "<body class=\"T\">"},
      {"{{JOST}}|{{INTER}}|{{JOST}}", "J|{{THEME}}|J"},
      // Inserted text is never searched again, even when it holds a placeholder.
      {"{{INTER}}{{THEME}}", "{{THEME}}T"},
      {"{{{THEME}}}", "{T}"},
      {"{{OTHER}} {{ {{THEME", "{{OTHER}} {{ {{THEME"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(assemblePage(c.html, "T", "J", "{{THEME}}"), c.want) << c.html;
}

TEST(AssemblePage, TheHeldPageHasEveryPlaceholderFilled) {
  // Without a placeholder in the template, the absence checks below would pass on a page where
  // nothing was replaced.
  EXPECT_NE(pageHtml().find("{{THEME}}"), std::string::npos);
  // An empty font would encode to "", which find reports in any page, so the searches for these
  // two fonts need them to hold data.
  EXPECT_FALSE(fontJost().empty());
  EXPECT_FALSE(fontInter().empty());
  const std::string page = assembledPage();
  for (const char* mark : {"{{THEME}}", "{{JOST}}", "{{INTER}}", "{{JOST_EXT}}", "{{INTER_EXT}}"}) {
    EXPECT_EQ(page.find(mark), std::string::npos) << mark;
  }
  EXPECT_NE(page.find("theme-a"), std::string::npos);
  EXPECT_NE(page.find(base64Encode(fontInter())), std::string::npos);
  EXPECT_NE(page.find(base64Encode(fontJost())), std::string::npos);
  EXPECT_NE(page.find(base64Encode(fontInterExt())), std::string::npos);
  EXPECT_NE(page.find(base64Encode(fontJostExt())), std::string::npos);
}

} // namespace
} // namespace brevona
