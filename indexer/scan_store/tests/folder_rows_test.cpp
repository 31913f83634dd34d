/*
 * Checks the rows that stand for folders: how a root path becomes canonical, how a path becomes
 * text and a display name, and how rows are created, listed, keyed for sorting and dropped. The
 * path tests call plain functions without a database. The others run on a fresh library for each
 * test, seed rows through SQL, call the function and read the columns back, so they pin down what
 * is stored as well as what is returned.
 */
#include "indexer/scan_store/folder_rows.h"

#include <sqlite3.h>
#include <unistd.h>

#include "indexer/scan_store/tests/store_fixture.h"

namespace torvel {
namespace {

using testing::StoreTest;

// Normalisation works on the text of the path: "/a/./b/../c" gives "/a/c" although no such folder
// need exist. A root of slashes stays "/", a backslash is an ordinary character, and a relative
// path is resolved against the current folder.
TEST(NormalizeRootPath, CanonicalForms) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/photos/", "/photos"},
      {"/photos///", "/photos"},
      {"/", "/"},
      {"///", "/"},
      {"/a/./b/../c", "/a/c"},
      {"/Photos/Case", "/Photos/Case"},
      {"/x\\y/", "/x\\y"},
      {"rel/dir/", (cwd / "rel/dir").string()},
      {"/a/..", "/"},
  };
  for (const Case& c : cases) {
    auto got = normalize_root_path(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(got->string(), c.out) << c.in;
  }
  auto empty = normalize_root_path("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "cannot make an empty path absolute");
}

TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
  // The pair C3 A9 is valid UTF-8 and stays; the lone E9 at the end starts a sequence that never
  // finishes, so it becomes EF BF BD, the replacement character.
  EXPECT_EQ(path_text("/a/\xC3\xA9t\xE9"), "/a/\xC3\xA9t\xEF\xBF\xBD");
  EXPECT_EQ(folder_display_name("/"), "/");
  EXPECT_EQ(folder_display_name("/photos/2024"), "2024");
  EXPECT_EQ(folder_display_name("/photos/2024/"), "2024");
}

TEST_F(StoreTest, GetOrCreateFolderCreatesOnceAndMarksManaged) {
  auto id = get_or_create_folder(library, "/photos/2024");
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM folder WHERE path = '/photos/2024' AND name = '2024' AND "
                   "sort_key = '' AND managed = 1"),
            1);
  // Spoils `managed` and gives the other columns recognisable values, so the second call has to
  // set `managed` again while leaving the sort key and sidecar time alone.
  exec("UPDATE folder SET managed = 0, sort_key = 'k', sidecar_mtime = 7");
  auto again = get_or_create_folder(library, "/photos/2024");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM folder WHERE managed = 1 AND sort_key = 'k' AND "
                   "sidecar_mtime = 7"),
            1);
  // Case is kept: a second folder.
  auto other = get_or_create_folder(library, "/Photos/2024");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *id);
  auto root = get_or_create_folder(library, "/");
  ASSERT_TRUE(root);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM folder WHERE path = '/' AND name = '/'"), 1);
}

TEST_F(StoreTest, CollectorsFailOnNullInsteadOfShorteningTheList) {
  exec("CREATE TABLE t (a INTEGER, b TEXT); INSERT INTO t VALUES (1, 'x'), (2, NULL), (3, 'z');");
  // Row 2 holds a NULL text between two good rows. The collector must report an error there, since
  // a list without that row would look complete to its caller.
  auto q = library.prepare("SELECT a, b FROM t ORDER BY a");
  ASSERT_TRUE(q);
  EXPECT_FALSE(collect_folder_rows(*q));
  auto names = library.prepare("SELECT b FROM t WHERE b IS NOT NULL ORDER BY a");
  ASSERT_TRUE(names);
  auto got = collect_filename_rows(*names);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{"x", "z"}));
  auto ids = library.prepare("SELECT b FROM t WHERE a = 1");
  ASSERT_TRUE(ids);
  EXPECT_FALSE(query_media_ids(*ids));  // text is not an id
}

TEST_F(StoreTest, FoldersUnderPathMatchesWholeComponentsAndCase) {
  for (const char* p : {"/photos", "/photos/2024", "/photos2", "/Photos/2024", "/other"}) add_folder(p);
  auto paths_under = [&](const char* root) {
    auto rows = folders_under_path(library, root);
    EXPECT_TRUE(rows);
    std::set<std::string> out;
    for (auto& [id, path] : *rows) out.insert(path);
    return out;
  };
  // "/photos2" shares the leading characters but not the component, and "/Photos/2024" differs in
  // case, so both stay out. The trailing slash of the root makes no difference.
  EXPECT_EQ(paths_under("/photos/"), (std::set<std::string>{"/photos", "/photos/2024"}));
  EXPECT_EQ(paths_under("/").size(), 5u);
}

TEST_F(StoreTest, SortKeysOrderByOldestCaptureAndEmptyFoldersGo) {
  const std::int64_t dated = add_folder("/a"), undated = add_folder("/b"), old = add_folder("/c");
  add_folder("/empty");
  add_media(dated, "1.jpg", 1);
  add_media(dated, "2.jpg", 1);
  exec("UPDATE media SET taken_at = 5000 WHERE filename = '1.jpg'");
  exec("UPDATE media SET taken_at = 9000 WHERE filename = '2.jpg'");
  add_media(undated, "u.jpg", 1);
  add_media(old, "o.jpg", 1);
  exec("UPDATE media SET taken_at = -86400000 WHERE filename = 'o.jpg'");
  ASSERT_TRUE(refresh_folder_sort_keys(library));
  auto key = [&](std::int64_t id) {
    auto q = library.prepare("SELECT sort_key FROM folder WHERE id = " + std::to_string(id));
    EXPECT_TRUE(q && q->step().value_or(false));
    return q->column_text(0).value_or("");
  };
  // The key is 9000000000000000 minus the oldest capture time, padded to 20 digits: 5000 wins over
  // 9000 and gives 8999999999995000. Without a capture time nothing is subtracted, and a time
  // before 1970 raises the key above that.
  EXPECT_EQ(key(dated), "00008999999999995000");
  EXPECT_EQ(key(undated), "00009000000000000000");
  EXPECT_EQ(key(old), "00009000000086400000");
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM folder WHERE path = '/empty'"), 0);
}

// What an unchanged rescan does to its folders: look up managed rows and refresh keys that are
// already right. Neither may write a row.
TEST_F(StoreTest, LookupAndRefreshOfUnchangedFoldersWriteNothing) {
  auto id = get_or_create_folder(library, "/photos/2024");
  ASSERT_TRUE(id);
  add_media(*id, "1.jpg", 1);
  exec("UPDATE media SET taken_at = 5000");
  ASSERT_TRUE(refresh_folder_sort_keys(library));
  // SQLite counts a row as changed even when an UPDATE stores the value it already had, so an
  // equal total proves that no such statement touched a row.
  const int before = sqlite3_total_changes(library.handle());
  auto again = get_or_create_folder(library, "/photos/2024");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *id);
  ASSERT_TRUE(refresh_folder_sort_keys(library));
  EXPECT_EQ(sqlite3_total_changes(library.handle()), before);
  // A key that is stale is still rewritten.
  exec("UPDATE media SET taken_at = 7000");
  ASSERT_TRUE(refresh_folder_sort_keys(library));
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM folder WHERE sort_key = '00008999999999993000'"), 1);
}

}  // namespace
}  // namespace torvel
