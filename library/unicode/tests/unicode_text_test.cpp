// The Unicode text operations: the locale-independent full lower-case mapping, and splitting and
// trimming at Unicode white space.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/unicode/unicode_text.h"

namespace torvel {
namespace {

TEST(UnicodeText, FullLowerCaseIndependentOfLocale) {
  EXPECT_EQ(unicode_full_lower("/Fotos/ÄBC/"), "/fotos/äbc/");
  // A capital sigma ending a word becomes the final form, elsewhere the medial one.
  EXPECT_EQ(unicode_full_lower("ΟΔΟΣ"), "οδο\xCF\x82");
  EXPECT_EQ(unicode_full_lower("ΟΔΟΣ ΣΑ"), "οδο\xCF\x82 \xCF\x83α");
  EXPECT_EQ(unicode_full_lower("\xC4\xB0"), "i\xCC\x87");  // İ expands to i + combining dot
  EXPECT_EQ(unicode_full_lower("IMG_0001.JPG"), "img_0001.jpg");
}

TEST(UnicodeText, SplitAndTrimAtUnicodeWhiteSpace) {
  // U+3000 ideographic space and U+00A0 no-break space count as white space.
  EXPECT_EQ(split_unicode_whitespace("  beach\t2019\xE3\x80\x80海 "),
            (std::vector<std::string>{"beach", "2019", "海"}));
  EXPECT_TRUE(split_unicode_whitespace(" \n ").empty());
  EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0 Beach \xE3\x80\x80"), "Beach");
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
}

}  // namespace
}  // namespace torvel
