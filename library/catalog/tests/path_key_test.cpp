// Path keys, path relations, the root policy choice and the collapse of nested paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/catalog/path_key.h"
#include "library/catalog/root_setting.h"

namespace torvel {
namespace {

// Only the slashes at the end are cut, and a path made of nothing but slashes keeps one, so the
// root never turns into the empty key. Doubled slashes inside a path stay, which makes "/a//b" and
// "/a/b" different keys.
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

// A shared prefix is not enough: "/photos2/a.jpg" begins with "/photos", but the next byte is "2"
// and not a slash. The root "/" already ends in its separator, so asking for one more after it
// would wrongly reject "/anything/at/all".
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
  // This path lies in both roots and the deeper "/A/B" decides, while "/A/C/y.jpg" lies only in
  // "/A". A path outside all roots gets no policy, which callers must keep apart from Excluded.
  EXPECT_EQ(root_policy_for_path(roots, "/A/B/x.jpg"), RootPolicy::Excluded);
  EXPECT_EQ(root_policy_for_path(roots, "/A/C/y.jpg"), RootPolicy::Always);
  EXPECT_EQ(root_policy_for_path(roots, "/Z/y.jpg"), std::nullopt);
  EXPECT_EQ(root_policy_for_path({}, "/A"), std::nullopt);

  // Two spellings of one root: the later one wins.
  const std::vector<RootSetting> twice = {{"/a", RootPolicy::Always}, {"/a/", RootPolicy::Once}};
  // Both spellings have the key "/a" and are equally specific, so the order of the list matters
  // here.
  EXPECT_EQ(root_policy_for_path(twice, "/a/x"), RootPolicy::Once);
}

// "/AB" survives next to "/A" because whole components are compared, not leading bytes. A kept
// path retains its given spelling, as "/A//" shows, and the result comes in the set's order, not
// the order of the input.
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
  // "/a//b/" equals "/a/b" under the set's ordering, so the second insertion is dropped and four
  // of the five members remain.
  const PathSet set = {"/ab", "/a/b", "/a", "b", "/a//b/"};
  EXPECT_EQ(std::vector<std::string>(set.begin(), set.end()),
            (std::vector<std::string>{"/a", "/a/b", "/ab", "b"}));
}

TEST(PathRelations, KeyOrder) {
  EXPECT_TRUE(path_key_less("/A", "/A/b"));
  // Neither spelling is less than the other, so an ordered container using this comparison treats
  // them as one key.
  EXPECT_FALSE(path_key_less("/A/", "/A"));
  EXPECT_FALSE(path_key_less("/A", "/A/"));
  EXPECT_TRUE(path_key_less("/A", "/a"));         // bytes: 'A' < 'a'
  // The first byte of "Ä" is 0xC3, which is 195 unsigned and sorts after "a" at 97. As a signed
  // char it would be negative and sort before it.
  EXPECT_TRUE(path_key_less("/a", "/\xC3\x84"));  // bytes compare unsigned
}

// Nothing is resolved: "/p/.." keeps its dots and so differs from "/", though a file system may
// lead both to the same place. Doubled inner slashes count here too, unlike in PathSet.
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

// Each policy must survive the round trip through both its text and its number. Text matches only
// in lower case, and an unknown number gives no policy instead of falling back to one.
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

}  // namespace
}  // namespace torvel
