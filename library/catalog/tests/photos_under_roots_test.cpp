// The photos-under-roots listing: its extension rule, and any number of selected folders.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "library/catalog/photos_under_roots.h"
#include "library/catalog/tests/catalog_fixture.h"

namespace torvel {
namespace {

TEST(PhotosUnderRoots, ExtensionIsAfterTheLastDotUnlessNoneCounts) {
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {{"IMG_0001.JPG", "jpg"},
               {"a.b.PnG", "png"},
               {"noext", ""},
               {".jpg", ""},
               {"..", ""},
               {"dot.", ""},
               {"x.Ä", "Ä"}};
  for (const Case& c : cases) EXPECT_EQ(photo_extension(c.name), c.ext) << c.name;
}

// More folders than SQLite takes bound parameters in one statement: the answer is still every
// photo once, ascending, even where a later folder holds the smaller id. The connection is held to
// the engine's standard limit of 32766 (Debian builds it with 250000).
TEST(PhotosUnderRoots, MoreFoldersThanOneStatementCanBindAnswerInIdOrder) {
  catalogtest::TempLibrary lib;
  sqlite3_limit(lib.conn().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 32766);
  lib.exec(
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 33000)"
      " INSERT INTO folder (id, path, name, sort_key, managed) SELECT i, '/p/f' || i, 'f' || i, 'a', 1 FROM n;"
      "INSERT INTO folder (id, path, name, sort_key, managed) VALUES (33001, '/q', 'q', 'a', 1);"
      "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height) VALUES"
      " (1, 33000, 'last.jpg', 0, 1, 1, 1, 1), (2, 1, 'first.jpg', 0, 1, 1, 1, 1),"
      " (3, 16500, 'middle.JPG', 0, 1, 1, 1, 1), (4, 16500, 'clip.jpg', 1, 1, 1, 1, 1),"
      " (5, 32767, 'past.jpg', 0, 1, 1, 1, 1), (6, 33001, 'outside.jpg', 0, 1, 1, 1, 1);"
      "COMMIT;");
  const std::vector<std::string> paths{"/p"};
  const std::vector<RootSetting> roots{{"/p", RootPolicy::Always}, {"/q", RootPolicy::Always}};
  auto ids = query_photo_ids_under_roots(lib.conn(), paths, roots, {"jpg"});
  ASSERT_TRUE(ids) << ids.error().text();
  EXPECT_EQ(*ids, (std::vector<std::int64_t>{1, 2, 3, 5}));
}

}  // namespace
}  // namespace torvel
