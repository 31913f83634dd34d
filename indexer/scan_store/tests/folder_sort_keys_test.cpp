#include "indexer/scan_store/folder_sort_keys.h"

#include "indexer/scan_store/folder_rows.h"
#include "indexer/scan_store/tests/store_fixture.h"

namespace torvel {
namespace {

using testing::StoreTest;

// Whole path components only: "/photos2", "/photos-x" and "/photos0" lie beside "/photos", not
// below it, whatever their bytes compare as; "/" holds every folder.
TEST_F(StoreTest, SortKeysUnderARootTouchOnlyItsFolders) {
  const char* const paths[] = {"/photos",  "/photos/2024", "/photos/\xC3\xA9t\xC3\xA9",
                               "/photos2", "/photos-x",    "/photos0",
                               "/Photos",  "/other"};
  for (const char* path : paths) {
    const std::int64_t id = add_folder(path);
    if (std::string(path) != "/photos/2024") add_media(id, "1.jpg", 1);
  }
  exec("UPDATE folder SET sort_key = 'stale'");
  exec("UPDATE media SET taken_at = 5000");
  auto stale = [&] {
    std::vector<std::string> out;
    auto q = library.prepare("SELECT path FROM folder WHERE sort_key = 'stale' ORDER BY path");
    while (q && q->step().value_or(false)) out.push_back(q->column_text(0).value_or(""));
    return out;
  };
  ASSERT_TRUE(refresh_folder_sort_keys_under(library, "/photos/"));
  EXPECT_EQ(stale(), (std::vector<std::string>{"/Photos", "/other", "/photos-x", "/photos0", "/photos2"}));
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM folder WHERE path = '/photos/2024'"), 0);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM folder WHERE path = '/photos' AND sort_key = '00008999999999995000'"), 1);
  // The same folders as the scan's listing of the root finds.
  auto listed = folders_under_path(library, "/photos");
  ASSERT_TRUE(listed);
  std::set<std::string> under;
  for (auto& [id, path] : *listed) under.insert(path);
  EXPECT_EQ(under, (std::set<std::string>{"/photos", "/photos/\xC3\xA9t\xC3\xA9"}));

  ASSERT_TRUE(refresh_folder_sort_keys_under(library, "/"));
  EXPECT_TRUE(stale().empty());
}

}  // namespace
}  // namespace torvel
