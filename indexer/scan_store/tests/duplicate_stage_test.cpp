#include "indexer/scan_store/duplicate_stage.h"

#include <sqlite3.h>

#include <string_view>

#include "indexer/scan_store/tests/store_fixture.h"

namespace torvel {
namespace {

using testing::stamp_of;
using testing::StoreTest;
using testing::write_file;

class DuplicateStage : public StoreTest {
 protected:
  // A pending file written to disk under media/<folder>.
  PendingItem item(const std::string& folder, const std::string& name, const std::string& bytes,
                   std::uint64_t ordinal, bool is_new = true) {
    write_file(media / folder / name, bytes);
    PendingItem it;
    it.file.name = name;
    it.file.size = bytes.size();
    it.file.folder_ordinal = ordinal;
    it.is_new = is_new;
    return it;
  }
  PendingFolder pending(const std::string& folder, std::int64_t id, std::vector<PendingItem> items) {
    return {media / folder, id, std::move(items)};
  }
  // The first pass's form of a folder's files: their names, sizes and ordinals only.
  WrittenGroup written(const std::string& folder, std::int64_t id, const std::vector<PendingItem>& items) {
    WrittenGroup group{media / folder, id, {}, {}};
    for (const PendingItem& it : items) {
      group.names += it.file.name;
      group.files.push_back(
          {it.file.size, it.file.folder_ordinal, static_cast<std::uint32_t>(group.names.size())});
    }
    return group;
  }
  Result<DuplicateStageResult, ScanError> run(std::vector<WrittenGroup> first,
                                              std::vector<PendingFolder> second = {}) {
    return detect_duplicates_stage(library, std::move(first), std::move(second), keys, control);
  }
  // The duplicate_source of the named file in the result, as text ("" for none).
  static std::string source_of(const DuplicateStageResult& r, const std::string& name) {
    for (const PendingFolder& f : r.pending) {
      for (const PendingItem& i : f.items) {
        if (i.file.name == name) return i.file.duplicate_source ? i.file.duplicate_source->string() : "";
      }
    }
    return "<absent>";
  }
  FirstPassKeys keys;
};

// The keys are kept as one block of names per folder; names that are prefixes of each other, or
// that only another folder has, must not answer for one another, in whatever order they came.
TEST(FirstPassKeys, FindsExactlyTheWrittenNamesOfEachFolder) {
  FirstPassKeys keys = {{7, "b.jpg"}, {7, "a.jpg2"}, {7, "a.jpg"}, {9, "c.jpg"}, {7, "A.jpg"}};
  keys.insert({9, "a"});
  const struct {
    std::int64_t folder;
    const char* name;
    bool found;
  } cases[] = {
      {7, "a.jpg", true}, {7, "a.jpg2", true}, {7, "b.jpg", true},  {7, "A.jpg", true},
      {7, "a", false},    {7, "a.jp", false},  {7, "c.jpg", false}, {7, "", false},
      {9, "c.jpg", true}, {9, "a", true},      {9, "a.jpg", false}, {8, "a.jpg", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys.contains({c.folder, c.name}), c.found) << c.folder << " " << c.name;
  }
  keys.insert({7, "0.jpg"});  // after lookups: the folder's order must be restored again
  EXPECT_TRUE(keys.contains({7, "0.jpg"}));
  EXPECT_TRUE(keys.contains({7, "b.jpg"}));
  EXPECT_TRUE(keys.has_folder(9));
  EXPECT_FALSE(keys.has_folder(8));
}

TEST_F(DuplicateStage, FirstCopyInOrdinalOrderStaysTheOriginal) {
  const std::int64_t f = add_folder(media / "f");
  // Listed out of order; the lower ordinal wins. Three empty files all link to the first.
  auto out = run({written("f", f,
                          {item("f", "b.jpg", "same", 1), item("f", "a.jpg", "same", 0),
                           item("f", "e1.jpg", "", 2), item("f", "e2.jpg", "", 3), item("f", "e3.jpg", "", 4)})});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(source_of(*out, "a.jpg"), "");
  EXPECT_EQ(source_of(*out, "b.jpg"), (media / "f" / "a.jpg").string());
  EXPECT_EQ(source_of(*out, "e1.jpg"), "");
  EXPECT_EQ(source_of(*out, "e2.jpg"), (media / "f" / "e1.jpg").string());
  EXPECT_EQ(source_of(*out, "e3.jpg"), (media / "f" / "e1.jpg").string());
  ASSERT_EQ(out->pending.size(), 1u);
  EXPECT_EQ(out->pending[0].items[0].file.name, "a.jpg");  // sorted by ordinal
}

TEST_F(DuplicateStage, CatalogueOriginalsOfManagedFoldersOnly) {
  const std::int64_t cat = add_folder(media / "cat");
  const std::int64_t off = add_folder(media / "off", false);
  write_file(media / "cat" / "orig.jpg", "content-1");
  write_file(media / "cat" / "copy.jpg", "content-2");
  write_file(media / "cat" / "orig2.jpg", "content-2");
  write_file(media / "off" / "only.jpg", "content-3");
  const std::int64_t orig2 = add_media(cat, "orig2.jpg", 9);
  add_media(cat, "orig.jpg", 9);
  add_media(cat, "copy.jpg", 9, orig2);  // a catalogued duplicate is no candidate
  add_media(off, "only.jpg", 9);
  const std::int64_t f = add_folder(media / "f");
  auto out = run({written("f", f,
                          {item("f", "x.jpg", "content-1", 0), item("f", "y.jpg", "content-2", 1),
                           item("f", "z.jpg", "content-3", 2)})});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(source_of(*out, "x.jpg"), (media / "cat" / "orig.jpg").string());
  EXPECT_EQ(source_of(*out, "y.jpg"), (media / "cat" / "orig2.jpg").string());
  EXPECT_EQ(source_of(*out, "z.jpg"), "");  // its twin lies in an unmanaged folder
}

// The catalogue is narrowed to the pending files' sizes before its rows are read: every size a
// pending file has must still find its originals, in row order, among rows of other sizes.
TEST_F(DuplicateStage, CatalogueRowsOfEveryPendingSizeAreCandidates) {
  const std::int64_t cat = add_folder(media / "cat");
  write_file(media / "cat" / "other.jpg", "other size");
  write_file(media / "cat" / "short.jpg", "abc");
  write_file(media / "cat" / "long1.jpg", "abcdefgh");
  write_file(media / "cat" / "long2.jpg", "abcdefgh");
  add_media(cat, "other.jpg", 10);
  add_media(cat, "long2.jpg", 8, std::nullopt, 50);
  add_media(cat, "short.jpg", 3, std::nullopt, 60);
  add_media(cat, "long1.jpg", 8, std::nullopt, 70);
  const std::int64_t f = add_folder(media / "f");
  auto out = run({written("f", f,
                          {item("f", "s.jpg", "abc", 0), item("f", "l.jpg", "abcdefgh", 1),
                           item("f", "n.jpg", "nothing like it", 2)})});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(source_of(*out, "s.jpg"), (media / "cat" / "short.jpg").string());
  EXPECT_EQ(source_of(*out, "l.jpg"), (media / "cat" / "long2.jpg").string());  // the lower row
  EXPECT_EQ(source_of(*out, "n.jpg"), "");
}

// The engine's steps of the statements whose text holds `marker`, as they finish.
struct StepCount {
  const char* marker;
  std::int64_t steps = 0;
  static int on_profile(unsigned, void* self, void* statement, void*) {
    auto* count = static_cast<StepCount*>(self);
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    if (std::string_view(sqlite3_sql(stmt)).find(count->marker) != std::string_view::npos) {
      count->steps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
    }
    return 0;
  }
};

// The catalogue is read through the size index: a rescan that brings one new file looks up the
// rows of its size, however many rows of other sizes the library holds, and rows of negative
// size still count as empty files.
TEST_F(DuplicateStage, CatalogueIsReadByThePendingSizesOnly) {
  const std::int64_t cat = add_folder(media / "cat");
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
      " INSERT INTO media (folder_id, filename, kind, size, mtime, width, height)"
      " SELECT " +
      std::to_string(cat) + ", 'other' || i || '.jpg', 0, 100 + i, 1, 1, 1 FROM n");
  write_file(media / "cat" / "twin.jpg", "abc");
  write_file(media / "cat" / "empty.jpg", "");
  add_media(cat, "twin.jpg", 3);
  add_media(cat, "empty.jpg", -1);
  StepCount count{"json_each"};
  sqlite3_trace_v2(library.handle(), SQLITE_TRACE_PROFILE, &StepCount::on_profile, &count);
  const std::int64_t f = add_folder(media / "f");
  auto out = run({written("f", f, {item("f", "s.jpg", "abc", 0), item("f", "e.jpg", "", 1)})});
  sqlite3_trace_v2(library.handle(), 0, nullptr, nullptr);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(source_of(*out, "s.jpg"), (media / "cat" / "twin.jpg").string());
  EXPECT_EQ(source_of(*out, "e.jpg"), (media / "cat" / "empty.jpg").string());
  EXPECT_GT(count.steps, 0);
  EXPECT_LT(count.steps, 5000);  // fewer steps than the library has rows
}

TEST_F(DuplicateStage, UniqueSizeIsNeverReadAndKeepsItsFields) {
  const std::int64_t f = add_folder(media / "f");
  auto it = item("f", "solo.jpg", "unique", 0);
  FileStamp marker;
  marker.size = 424242;
  it.file.duplicate_stamp = marker;
  auto out = run({}, {pending("f", f, {std::move(it)})});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pending.at(0).items.at(0).file.duplicate_stamp, marker);
}

TEST_F(DuplicateStage, RecheckedFileKeepsItsHintOnlyWithAnOriginal) {
  const std::int64_t f = add_folder(media / "f");
  auto a = item("f", "a.jpg", "one", 0, false);
  auto b = item("f", "b.jpg", "two", 1, false);  // same size, other bytes
  for (PendingItem* i : {&a, &b}) i->file.content_unchanged = i->file.recheck_duplicate = true;
  auto out = run({}, {pending("f", f, {std::move(a), std::move(b)})});
  ASSERT_TRUE(out);
  for (const PendingItem& i : out->pending.at(0).items) {
    EXPECT_FALSE(i.file.content_unchanged) << i.file.name;
    EXPECT_FALSE(i.file.duplicate_source) << i.file.name;
  }
}

// An unchanged copy queued to have its link checked goes on to be written only when the check
// found another original than the one its row names (here: none, its link having been cleared).
TEST_F(DuplicateStage, RecheckedCopyComesBackOnlyWhenItsLinkChanges) {
  const std::int64_t cat = add_folder(media / "cat");
  write_file(media / "cat" / "orig.jpg", "same");
  const std::int64_t original = add_media(cat, "orig.jpg", 4);
  const std::int64_t f = add_folder(media / "f");
  add_media(f, "linked.jpg", 4, original);
  add_media(f, "cleared.jpg", 4);
  auto linked = item("f", "linked.jpg", "same", 0, false);
  auto cleared = item("f", "cleared.jpg", "same", 1, false);
  for (PendingItem* i : {&linked, &cleared}) i->file.content_unchanged = i->file.recheck_duplicate = true;
  auto out = run({}, {pending("f", f, {std::move(linked), std::move(cleared)})});
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_EQ(out->pending.size(), 1u);
  ASSERT_EQ(out->pending[0].items.size(), 1u);
  EXPECT_EQ(out->pending[0].items[0].file.name, "cleared.jpg");
  EXPECT_EQ(source_of(*out, "cleared.jpg"), (media / "cat" / "orig.jpg").string());
}

TEST_F(DuplicateStage, WrittenRowsGetTheirLinkNowOrAreReportedAsAdded) {
  const std::int64_t f = add_folder(media / "f");
  const std::int64_t a = add_media(f, "a.jpg", 4);
  const std::int64_t b = add_media(f, "b.jpg", 4);
  const std::int64_t c = add_media(f, "c.jpg", 4);
  keys = {{f, "a.jpg"}, {f, "b.jpg"}, {f, "c.jpg"}};
  // a and b from the first pass; c from the reconciliation list of the same folder.
  auto out = run({written("f", f, {item("f", "a.jpg", "dupe", 0), item("f", "b.jpg", "dupe", 1)})},
                 {pending("f", f, {item("f", "c.jpg", "othr", 2)})});
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(out->pending.empty());
  EXPECT_EQ(out->added, (std::vector<AddedFile>{{"f", "a.jpg", a}, {"f", "c.jpg", c}}));
  EXPECT_EQ(duplicate_of(b), a);
  EXPECT_EQ(duplicate_of(a), std::nullopt);
}

// Many written files of one size (as a camera's raw files are) stand for their own rows, which are
// never their candidates: copies link to the catalogued original, and no file to itself.
TEST_F(DuplicateStage, ManyWrittenFilesOfOneSizeAreNotTheirOwnOriginals) {
  const std::int64_t cat = add_folder(media / "cat");
  write_file(media / "cat" / "orig.jpg", "dupe0000");
  const std::int64_t orig = add_media(cat, "orig.jpg", 8);
  const std::int64_t f = add_folder(media / "f");
  std::vector<PendingItem> items;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "p" + std::to_string(100 + i) + ".jpg";
    const std::string bytes = i == 3 || i == 7 ? "dupe0000" : "uniq" + std::to_string(1000 + i);
    items.push_back(item("f", name, bytes, static_cast<std::uint64_t>(i)));
    ids.push_back(add_media(f, name, 8));
    keys.insert({f, name});
  }
  auto out = run({written("f", f, items)});
  ASSERT_TRUE(out) << out.error().text();
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(duplicate_of(ids[i]), i == 3 || i == 7 ? std::optional(orig) : std::nullopt) << i;
  }
  EXPECT_EQ(out->added.size(), 10u);
}

// A folder can come as several first-pass groups and a reconciliation folder: its files meet in
// ordinal order across all of them, a written file without its key goes back as a whole entry,
// and one with its key is linked in the catalogue.
TEST_F(DuplicateStage, GroupsOfOneFolderMeetInOrdinalOrder) {
  const std::int64_t f = add_folder(media / "f");
  const std::int64_t x1 = add_media(f, "x1.jpg", 3);
  const std::int64_t x3 = add_media(f, "x3.jpg", 3);
  keys = {{f, "x3.jpg"}};
  auto out = run({written("f", f, {item("f", "x3.jpg", "dup", 3)}),
                  written("f", f, {item("f", "other.jpg", "no", 0), item("f", "x1.jpg", "dup", 1)})},
                 {pending("f", f, {item("f", "x2.jpg", "dup", 2)})});
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_EQ(out->pending.size(), 1u);
  std::vector<std::string> names;
  for (const PendingItem& i : out->pending[0].items) names.push_back(i.file.name);
  EXPECT_EQ(names, (std::vector<std::string>{"other.jpg", "x1.jpg", "x2.jpg"}));
  EXPECT_TRUE(out->pending[0].items[1].is_new);
  EXPECT_EQ(source_of(*out, "x1.jpg"), "");
  EXPECT_EQ(source_of(*out, "x2.jpg"), (media / "f" / "x1.jpg").string());
  EXPECT_EQ(duplicate_of(x3), x1);
  EXPECT_TRUE(out->added.empty());
}

TEST_F(DuplicateStage, CancelledStageFails) {
  const std::int64_t f = add_folder(media / "f");
  cancel = true;
  auto out = run({written("f", f, {item("f", "a.jpg", "x", 0)})});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "scan cancelled");
}

TEST(FolderExclusions, CachedByFolderAndKeyedByName) {
  testing::TempDir dir;
  const auto folder = dir.path() / "f";
  std::filesystem::create_directories(folder);
  testing::write_file(folder / ".lumora-desk.json",
                      R"({"files":{"IMG_1.JPG":{"library_excluded":true},"b.jpg":{"rating":2}},"version":1})");
  ExclusionCache cache;
  ASSERT_TRUE(load_folder_exclusions(folder, cache));
  EXPECT_EQ(cache.at(folder.string()), (std::set<std::string>{"IMG_1.JPG"}));
  // Cached: a later change of the sidecar is not read again in this scan; "f/" is the same folder.
  testing::write_file(folder / ".lumora-desk.json", "{");
  ASSERT_TRUE(load_folder_exclusions(folder.string() + "/", cache));
  EXPECT_EQ(cache.size(), 1u);

  const auto bad = dir.path() / "bad";
  testing::write_file(bad / ".lumora-desk.json", "{");
  // An unreadable sidecar is that folder's failure alone: noted once, nothing excluded.
  ASSERT_TRUE(load_folder_exclusions(bad, cache));
  EXPECT_EQ(cache.at(bad.string()), std::set<std::string>());
  EXPECT_TRUE(cache.faults.contains(bad.string()));
  EXPECT_EQ(cache.faults.size(), 1u);
}

}  // namespace
}  // namespace torvel
