// The roots manifest: the file's accepted forms, the table's reading, the merge of both, the
// written form, the managed flags and the restore of a failed save.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "indexer/files/tests/temp_dir.h"
#include "indexer/roots/roots_manifest.h"
#include "indexer/roots/state_file.h"
#include "library/db/open.h"

namespace torvel {
namespace {

using testing::TempDir;

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the caller goes on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The assertions sit in a void helper: a failure returns from here and marks the test failed, but
// the calling test keeps running.
void exec(const LibraryPaths& paths, const std::string& sql) {
  auto db = open_library_db(paths.library_db);
  ASSERT_TRUE(db) << db.error().text();
  ASSERT_TRUE(db->execute_batch(sql)) << sql;
}

// The query must select a text column and then an integer column; a query without rows gives an
// empty vector.
std::vector<std::pair<std::string, std::int64_t>> rows(const LibraryPaths& paths, const std::string& sql) {
  auto db = open_library_db(paths.library_db);
  std::vector<std::pair<std::string, std::int64_t>> out;
  auto q = db->prepare(sql);
  while (*q->step()) out.emplace_back(*q->column_text(0), *q->column_int64(1));
  return out;
}

using Roots = std::vector<RootSetting>;
constexpr RootPolicy kOnce = RootPolicy::Once;
constexpr RootPolicy kAlways = RootPolicy::Always;
constexpr RootPolicy kExcluded = RootPolicy::Excluded;

TEST(RootsManifestTest, ParsesTheAcceptedFormsAndRefusesEveryOtherContent) {
  struct Case {
    const char* bytes;
    std::optional<Roots> roots;
  };
  // The accepted cases cover bare path strings, which become Always, records written as objects,
  // and records written as arrays by position. Unknown members are ignored. The version may be any
  // number that fits 32 bits: 4294967295 passes, 4294967296 does not. One bad entry refuses the
  // whole file instead of being skipped.
  const Case cases[] = {
      {R"(["/p"])", Roots{{"/p", kAlways}}},
      {" \t\r\n[]\n", Roots{}},
      {R"({"version":1,"roots":[{"path":"/a","policy":"once"},["/b","excluded"]]})",
       Roots{{"/a", kOnce}, {"/b", kExcluded}}},
      {R"([7,[{"policy":{"always":null},"path":"/a","extra":[1,{"x":2}]}]])", Roots{{"/a", kAlways}}},
      {R"({"version":4294967295,"roots":[]})", Roots{}},
      // Files and members that make the whole file unreadable.
      {R"({"version":1,"roots":[{"path":"/a","policy":"sometimes"}]})", std::nullopt},
      {R"({"version":1,"roots":[{"path":"/a","policy":"Always"}]})", std::nullopt},
      {R"({"version":1,"roots":[{"path":"/a","policy":{"once":null,"always":null}}]})", std::nullopt},
      {R"({"version":1,"roots":[{"path":"/a","policy":{"once":1}}]})", std::nullopt},
      {R"({"version":1,"version":1,"roots":[]})", std::nullopt},
      {R"({"version":1,"roots":[{"path":"/a","path":"/b","policy":"once"}]})", std::nullopt},
      {R"({"roots":[]})", std::nullopt},
      {R"({"version":-1,"roots":[]})", std::nullopt},
      {R"({"version":4294967296,"roots":[]})", std::nullopt},
      {R"({"version":1.5,"roots":[]})", std::nullopt},
      {R"({"version":1,"roots":[{"path":"/a"}]})", std::nullopt},
      {R"(["/a"] x)", std::nullopt},
      {R"(["/a", 3])", std::nullopt},
      {R"({"version":1,"roots":[)", std::nullopt},
      {"", std::nullopt},
  };
  // Refusal is an empty optional, distinct from the empty list that `[]` gives, so a damaged file
  // cannot pass for a manifest without roots.
  for (const Case& c : cases) EXPECT_EQ(parse_roots_manifest(c.bytes), c.roots) << c.bytes;
}

// A policy is either a plain string or an object with the policy's name as its single member and
// null as the value; both readings lead to the same enum value.
TEST(RootsManifestTest, PolicyReadingErrorsNameTheReason) {
  EXPECT_EQ(root_policy_from_json(nlohmann::json("sometimes")).error(),
            "unknown variant `sometimes`, expected one of `once`, `always`, `excluded`");
  EXPECT_EQ(root_policy_from_json(nlohmann::json(2)).error(), "invalid type: an integer, expected a root policy");
  EXPECT_EQ(root_policy_from_json(nlohmann::json::parse(R"({"once":null})")).value(), kOnce);
}

TEST(RootsManifestTest, TableColumnCodings) {
  EXPECT_EQ(root_policy_from_column(0), kExcluded);
  EXPECT_EQ(root_policy_from_column(1), kOnce);
  EXPECT_EQ(root_policy_from_column(2), kAlways);
  // A code outside 0 to 2 reads as Always, not as an error, so a row with an unexpected number
  // still yields a root.
  EXPECT_EQ(root_policy_from_column(9), kAlways);
}

TEST(RootsManifestTest, LoadMergesTheFileWithTheTableRowsItLacks) {
  TempDir dir;
  const LibraryPaths paths = library_paths(dir.path());
  // `/photos/` is stored with its trailing slash and `/z` with the unknown code 7, so the loads
  // below exercise both key matching and the fallback to Always.
  exec(paths, "INSERT INTO root(id, path, policy) VALUES (1, '/photos/', 0), (2, '/old', 0), (3, '/z', 7);");

  // No file: the table alone, sorted by key.
  EXPECT_EQ(load_roots(paths).value(), (Roots{{"/old", kExcluded}, {"/photos/", kExcluded}, {"/z", kAlways}}));

  // The file's policy wins for the same path; its roots stay unnormalised.
  write_text(paths.roots_json, R"({"version":7,"roots":[{"path":"/photos","policy":"once"}]})");
  // The row `/photos/` and the file's `/photos` share one key, so the row is dropped and the
  // file's spelling and policy remain; the other two rows are added because the file lacks them.
  EXPECT_EQ(load_roots(paths).value(), (Roots{{"/old", kExcluded}, {"/photos", kOnce}, {"/z", kAlways}}));

  // A damaged file counts as missing, and is left as it is.
  const std::string damaged = R"({"version":1,"roots":[{"path":"/photos","policy":"sometimes"}]})";
  write_text(paths.roots_json, damaged);
  EXPECT_EQ(load_roots(paths).value().size(), 3u);
  EXPECT_EQ(file_text(paths.roots_json), damaged);
}

TEST(RootsManifestTest, LoadFailsOnlyOnTheDatabaseSide) {
  TempDir dir;
  const LibraryPaths paths = library_paths(dir.path());
  write_text(paths.roots_json, R"(["/p"])");
  // A directory in the database's place makes opening it fail. The manifest is valid, so the
  // failure can come only from the database side.
  std::filesystem::create_directory(paths.library_db);
  EXPECT_FALSE(load_roots(paths));
}

TEST(RootsManifestTest, SaveNormalisesKeepsTheFirstOfEachPathAndMirrorsTheTable) {
  TempDir dir;
  const LibraryPaths paths = library_paths(dir.path());
  // The first and third entries both normalise to `/photos`. The first one wins, so Always is kept
  // and Excluded is dropped; the result is then sorted, which puts `/b` in front.
  ASSERT_TRUE(save_roots(paths, {{"/photos/", kAlways}, {"/b", kOnce}, {"/photos", kExcluded}}));
  EXPECT_EQ(file_text(paths.roots_json),
            "{\n  \"version\": 1,\n  \"roots\": [\n    {\n      \"path\": \"/b\",\n      \"policy\": \"once\"\n"
            "    },\n    {\n      \"path\": \"/photos\",\n      \"policy\": \"always\"\n    }\n  ]\n}");
  // Ordering by id shows that the rows were inserted in the file's sorted order, with Once stored
  // as 1 and Always as 2.
  EXPECT_EQ(rows(paths, "SELECT path, policy FROM root ORDER BY id"),
            (std::vector<std::pair<std::string, std::int64_t>>{{"/b", 1}, {"/photos", 2}}));
  EXPECT_EQ(load_roots(paths).value(), (Roots{{"/b", kOnce}, {"/photos", kAlways}}));

  // Saving no roots still writes a manifest, with an empty list, and clears the table; unlike the
  // journal, the file is not deleted.
  ASSERT_TRUE(save_roots(paths, {}));
  EXPECT_EQ(file_text(paths.roots_json), "{\n  \"version\": 1,\n  \"roots\": []\n}");
  EXPECT_TRUE(rows(paths, "SELECT path, policy FROM root").empty());
  // An empty path has an empty key, and the save is refused.
  EXPECT_FALSE(save_roots(paths, {{"", kAlways}}));
}

TEST(RootsManifestTest, SaveSetsManagedByTheMostSpecificRoot) {
  TempDir dir;
  const LibraryPaths paths = library_paths(dir.path());
  // Three of the flags start out opposite to what the save must produce, so leaving the rows
  // untouched would fail the test.
  exec(paths,
       "INSERT INTO folder(path, name, sort_key, managed) VALUES ('/a/b/c', 'c', '', 1), ('/a/c', 'c', '', 0), "
       "('/a/b/x/y', 'y', '', 0), ('/other', 'other', '', 0);");
  ASSERT_TRUE(save_roots(paths, {{"/a", kAlways}, {"/a/b", kExcluded}, {"/a/b/x", kOnce}}));
  // The longest root containing a folder decides. `/a/b/c` lies under `/a` and `/a/b`, and the
  // excluded `/a/b` gives 0; `/a/b/x/y` also lies under `/a/b/x`, whose Once gives 1. `/a/c` has
  // only `/a`, hence 1, and `/other` lies under no root, hence 0.
  EXPECT_EQ(rows(paths, "SELECT path, managed FROM folder ORDER BY path"),
            (std::vector<std::pair<std::string, std::int64_t>>{
                {"/a/b/c", 0}, {"/a/b/x/y", 1}, {"/a/c", 1}, {"/other", 0}}));
}

TEST(RootsManifestTest, FailedDatabaseStepPutsTheFileBack) {
  // The two rounds cover both ways back: restoring the earlier bytes, and removing a file that did
  // not exist before the save.
  for (const bool had_file : {true, false}) {
    TempDir dir;
    const LibraryPaths paths = library_paths(dir.path());
    // This text is not a valid manifest, so the restore has to work on raw bytes and cannot depend
    // on parsing the earlier file.
    if (had_file) write_text(paths.roots_json, "old bytes");
    std::filesystem::create_directory(paths.library_db);
    EXPECT_FALSE(save_roots(paths, {{"/p", kAlways}}));
    EXPECT_EQ(std::filesystem::exists(paths.roots_json), had_file);
    if (had_file) {
      EXPECT_EQ(file_text(paths.roots_json), "old bytes");
    }
  }
}

TEST(RootsManifestTest, RootKeyIsTheNormalisedPath) {
  EXPECT_EQ(root_key("/Photos/"), "/Photos");
  // Dot segments, parent segments and repeated slashes are all resolved: `b/..` cancels out,
  // leaving `/a/c`. Letter case is kept, as the line above shows.
  EXPECT_EQ(root_key("/a/./b/../c//"), "/a/c");
  EXPECT_EQ(root_key(""), "");
}

}  // namespace
}  // namespace torvel
