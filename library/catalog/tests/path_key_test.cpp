// Path keys, path relations, the root policy choice, the collapse of nested paths
// and the Unicode helpers behind the catalogue's text comparisons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/catalog/path_key.h"
#include "library/catalog/root_setting.h"
#include "library/unicode/unicode_text.h"

namespace torvel {
namespace {

TEST(PathKey, CutsTrailingSlashesAndKeepsCaseAndBytes) {
  const struct {
    const char* path;
    const char* key;
  } cases[] = {
      {"/Fotos/ÄBC/", "/Fotos/ÄBC"},
      {"/photos///", "/photos"},
      {"/", "/"},
      {"///", "/"},
      {"", ""},
      {"relative/dir/", "relative/dir"},
      {"C:\\Photos\\", "C:\\Photos\\"},  // a backslash is an ordinary byte
      {"/a//b", "/a//b"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_key(c.path), c.key) << c.path;
}

TEST(PathRelations, WithinAndSame) {
  const struct {
    const char* path;
    const char* root;
    bool within;
  } within_cases[] = {
      {"/photos", "/photos/", true},
      {"/photos/", "/photos", true},
      {"/photos/a.jpg", "/photos", true},
      {"/photos2/a.jpg", "/photos", false},
      {"/Photos/a.jpg", "/photos", false},  // case-sensitive
      {"/photos", "/photos/a", false},
      {"/anything/at/all", "/", true},
      {"/", "/", true},
      {"/x", "", true},  // an empty root contains "" and every path beginning with "/"
      {"", "", true},
      {"x", "", false},
  };
  for (const auto& c : within_cases) {
    EXPECT_EQ(path_is_within(c.path, c.root), c.within) << c.path << " in " << c.root;
  }

  EXPECT_TRUE(same_path("/photos/", "/photos"));
  EXPECT_FALSE(same_path("/photos", "/photos2"));
  EXPECT_FALSE(same_path("/Photos", "/photos"));
}

TEST(PathRelations, RootPolicyIsThatOfTheMostSpecificContainingRoot) {
  const std::vector<RootSetting> roots = {
      {"/A", RootPolicy::Always},
      {"/A/B", RootPolicy::Excluded},
  };
  EXPECT_EQ(root_policy_for_path(roots, "/A/B/x.jpg"), RootPolicy::Excluded);
  EXPECT_EQ(root_policy_for_path(roots, "/A/C/y.jpg"), RootPolicy::Always);
  EXPECT_EQ(root_policy_for_path(roots, "/Z/y.jpg"), std::nullopt);
  EXPECT_EQ(root_policy_for_path({}, "/A"), std::nullopt);

  // Two spellings of one root: the later one wins.
  const std::vector<RootSetting> twice = {{"/a", RootPolicy::Always}, {"/a/", RootPolicy::Once}};
  EXPECT_EQ(root_policy_for_path(twice, "/a/x"), RootPolicy::Once);
}

TEST(PathRelations, CollapseKeepsOnlyTopMostMembers) {
  const struct {
    std::vector<std::string> paths;
    std::vector<std::string> kept;
  } cases[] = {
      {{"/A/B", "/AB", "/A"}, {"/A", "/AB"}},
      {{"/a", "/A/x"}, {"/A/x", "/a"}},  // components compare with case
      {{"/A/./B", "/A//"}, {"/A//"}},    // "." and repeated separators are ignored
      {{"/r/2024/jan", "/r/2024", "/s"}, {"/r/2024", "/s"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collapse_nested_paths(PathSet(c.paths.begin(), c.paths.end())), c.kept);
  }
}

TEST(PathRelations, ComponentOrderPutsFoldersBeforeTheirContents) {
  const PathSet set = {"/ab", "/a/b", "/a", "b", "/a//b/"};
  EXPECT_EQ(std::vector<std::string>(set.begin(), set.end()),
            (std::vector<std::string>{"/a", "/a/b", "/ab", "b"}));
}

TEST(PathRelations, KeyOrder) {
  EXPECT_TRUE(path_key_less("/A", "/A/b"));
  EXPECT_FALSE(path_key_less("/A/", "/A"));
  EXPECT_FALSE(path_key_less("/A", "/A/"));
  EXPECT_TRUE(path_key_less("/A", "/a"));         // bytes: 'A' < 'a'
  EXPECT_TRUE(path_key_less("/a", "/\xC3\x84"));  // bytes compare unsigned
}

TEST(PathRelations, LibraryPathKeysFoldNothingButTrailingSlashes) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {{"/Photos/", "/Photos"},
               {"/pics//2020//", "/pics//2020"},
               {"/", "/"},
               {"", ""},
               {"/a\\b", "/a\\b"},
               {"/ÄRGER", "/ÄRGER"},
               {"/p/..", "/p/.."}};
  for (const Case& c : cases) EXPECT_EQ(library_path_key(c.path), c.key) << c.path;
  EXPECT_TRUE(same_library_path("/photos", "/photos///"));
  EXPECT_FALSE(same_library_path("/photos", "/photos2"));
  EXPECT_FALSE(same_library_path("/photos", "/Photos"));
  EXPECT_FALSE(same_library_path("/p/..", "/"));
}

TEST(RootSettingForms, TextAndStoredValues) {
  const struct {
    RootPolicy policy;
    const char* text;
    std::int64_t stored;
  } cases[] = {
      {RootPolicy::Always, "always", 2},
      {RootPolicy::Once, "once", 1},
      {RootPolicy::Excluded, "excluded", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(root_policy_text(c.policy), c.text);
    EXPECT_EQ(root_policy_from_text(c.text), c.policy);
    EXPECT_EQ(root_policy_db_value(c.policy), c.stored);
    EXPECT_EQ(root_policy_from_db_value(c.stored), c.policy);
  }
  EXPECT_EQ(root_policy_from_text("Always"), std::nullopt);
  EXPECT_EQ(root_policy_from_db_value(3), std::nullopt);
}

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
