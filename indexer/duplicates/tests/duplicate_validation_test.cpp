/*
 * Checks the three gates a duplicate passes before it is acted on: the shape of the request, the
 * safety of a file name, and the re-proof that target and keeper are still what the review saw.
 * The first two need no files. The re-proof tests run a real review, change the disk or the
 * database behind its back, and expect a refusal that names the item at fault. The groups kept
 * from the review hold the old stamps, so they must be taken after the files are written and
 * before the change.
 */
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "indexer/duplicates/duplicate_checks.h"
#include "indexer/duplicates/duplicate_reproof.h"
#include "indexer/duplicates/duplicate_selection.h"
#include "indexer/duplicates/tests/duplicates_fixture.h"

namespace torvel::testing {
namespace {

namespace fs = std::filesystem;

// Only the ids are filled in; the request check is tested without paths or stamps.
DuplicateGroup group_of(std::int64_t keep, std::vector<std::int64_t> ids) {
  DuplicateGroup g{keep, {}};
  for (std::int64_t id : ids) {
    g.items.emplace_back();
    g.items.back().id = id;
  }
  return g;
}

TEST(CheckDuplicateSelection, RefusesEveryMalformedRequestWithItsText) {
  const std::vector<DuplicateGroup> groups{group_of(1, {1, 2, 3}), group_of(4, {4, 5})};
  struct Case {
    std::vector<DuplicateGroup> groups;
    std::vector<std::int64_t> selected, keepers;
    const char* text;  // null: accepted
  };
  // The keepers must match the groups' keepers one for one in any order: for groups kept by 1 and
  // 4, {4, 1} passes, while {1, 1} has the right count but lacks 4. Two groups that share keeper 1
  // are refused even though {1, 1} would match them. Selecting 4 fails because it is a keeper. In
  // the one-item group the selected 2 is absent as well, so the malformed group has to be reported
  // ahead of the unknown id.
  const Case cases[] = {
      {groups, {2, 5}, {4, 1}, nullptr},  // keepers in another order
      {groups, {2}, {1, 1}, kKeeperMismatchText},
      {groups, {2}, {1}, kKeeperMismatchText},
      {groups, {2}, {1, 4, 4}, kKeeperMismatchText},
      {{group_of(1, {1, 2}), group_of(1, {1, 3})}, {2}, {1, 1}, kKeeperMismatchText},
      {groups, {}, {1, 4}, kBadSelectionText},
      {groups, {2, 2}, {1, 4}, kBadSelectionText},
      {groups, {2, 4}, {1, 4}, kBadSelectionText},
      {{group_of(1, {1})}, {2}, {1}, kBadGroupText},
      {{group_of(1, {2, 3})}, {2}, {1}, kBadGroupText},
      {{group_of(1, {1, 2}), group_of(4, {4, 2})}, {2}, {1, 4}, kIdInTwoGroupsText},
      {groups, {9}, {1, 4}, kNotShownText},
      {{}, {9}, {}, kNotShownText},
  };
  for (const Case& c : cases) {
    auto index = check_duplicate_selection(c.groups, c.selected, c.keepers);
    if (c.text == nullptr) {
      EXPECT_TRUE(index);
      continue;
    }
    ASSERT_FALSE(index) << c.text;
    EXPECT_EQ(index.error().kind, DuplicateErrorKind::InvalidSelection);
    EXPECT_EQ(index.error().message, c.text);
  }
}

TEST(SafeJoinFileName, AcceptsOnlyOnePlainComponent) {
  // A backslash is refused although Linux allows it in a name. A colon, a trailing space and
  // leading dots are ordinary characters, as long as the whole name is not "." or "..".
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/abs", "b/"}) {
    auto joined = safe_join_file_name("/photos", bad);
    ASSERT_FALSE(joined) << bad;
    EXPECT_EQ(joined.error().kind, DuplicateErrorKind::UnsafePath);
    EXPECT_EQ(joined.error().message, "ファイル名が不正です");
  }
  for (const char* good : {"a.jpg", "a:b.jpg", "name ", "..a"}) {
    auto joined = safe_join_file_name("/photos/", good);
    ASSERT_TRUE(joined) << good;
    // The folder's trailing slash must not be doubled.
    EXPECT_EQ(joined->string(), std::string("/photos/") + good);
  }
  EXPECT_EQ(stale_item_error(42, kLibraryItemMissingText).message, "ライブラリ項目がありません (id=42)");
}

// A keeper and a target in two folders, 200 KiB of identical bytes, and the group a review
// found for them.
class ReproofTest : public DuplicatesTest {
 protected:
  void SetUp() override {
    DuplicatesTest::SetUp();
    keeper_folder = folder("keep");
    target_folder = folder("copy");
    keeper = file(keeper_folder, "keep", "k.jpg", bytes);
    target = file(target_folder, "copy", "t.jpg", bytes);
    // The star makes k.jpg the annotated copy, which a review prefers to keep; the last assertion
    // confirms the two roles the tests rely on.
    exec("UPDATE media SET star = 1 WHERE id = " + std::to_string(keeper));
    auto found = find();
    ASSERT_TRUE(found);
    ASSERT_EQ(found->groups.size(), 1u);
    groups = found->groups;
    ASSERT_EQ(groups[0].keep_id, keeper);
  }

  // Sets the groups of the last review against the disk and database as they are now.
  Result<ValidatedDuplicatePair, DuplicateError> reprove() {
    return validate_duplicate_group(paths(), groups, target, keeper);
  }
  fs::path target_path() const { return media / "copy" / "t.jpg"; }
  fs::path keeper_path() const { return media / "keep" / "k.jpg"; }

  // Long enough to have a middle outside the first and last 64 KiB: those end at offset 65536 and
  // begin at 134464, so an edit at 100000 is seen only by comparing the whole file.
  const std::string bytes = content(200000, 9);
  std::int64_t keeper_folder = 0, target_folder = 0, keeper = 0, target = 0;
  std::vector<DuplicateGroup> groups;
};

TEST_F(ReproofTest, AnUnchangedPairIsProvenWithItsCanonicalPaths) {
  auto pair = reprove();
  ASSERT_TRUE(pair) << pair.error().message;
  EXPECT_EQ(pair->target_path, target_path().string());
  EXPECT_EQ(pair->keeper_path, keeper_path().string());
  EXPECT_EQ(pair->target_stamp, stamp_of(target_path()));
  EXPECT_TRUE(validate_duplicate_selection(paths(), groups, std::vector<std::int64_t>{target},
                                           std::vector<std::int64_t>{keeper}));
}

TEST_F(ReproofTest, EveryChangeSinceTheReviewIsRefusedAsItself) {
  // The suffix tells which of the two files is blamed. The rows are never added again, so the ids,
  // and these texts, hold for all cases.
  const std::string t = " (id=" + std::to_string(target) + ")";
  const std::string k = " (id=" + std::to_string(keeper) + ")";
  struct Case {
    const char* what;
    std::function<void()> change;
    DuplicateErrorKind kind;
    std::string message;  // empty: only the id suffix is checked
  };
  // Size and version are told apart: 200001 bytes give kMovedOrResizedText, while 200000 different
  // bytes give kFileVersionChangedText. The edit in the middle keeps size, time and identity, so
  // only the byte comparison can catch it.
  const std::vector<Case> cases = {
      {"rewritten, same size", [&] { write_file(target_path(), content(200000, 8)); },
       DuplicateErrorKind::StaleItem, std::string(kFileVersionChangedText) + t},
      {"grown", [&] { write_file(target_path(), bytes + "x"); }, DuplicateErrorKind::StaleItem,
       std::string(kMovedOrResizedText) + t},
      {"deleted", [&] { fs::remove(target_path()); }, DuplicateErrorKind::StaleItem,
       "No such file or directory" + t},
      {"renamed", [&] { fs::rename(target_path(), media / "copy" / "moved.jpg"); }, DuplicateErrorKind::StaleItem,
       "No such file or directory" + t},
      {"replaced by an identical file",
       [&] {
         // The copy gets the target's times and then takes its name, so bytes, size and
         // modification time all match and identity alone differs.
         const fs::path tmp = media / "copy" / "new.jpg";
         fs::copy_file(target_path(), tmp);
         struct stat st {};
         ::stat(target_path().c_str(), &st);
         // utimensat takes the access time first, then the modification time.
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, tmp.c_str(), times, 0);
         fs::rename(tmp, target_path());
       },
       DuplicateErrorKind::StaleItem, std::string(kFileVersionChangedText) + t},
      {"hard-linked to its keeper",
       [&] {
         // Afterwards both paths name one file. The bytes are equal, but there is no surplus copy
         // left to remove.
         fs::remove(target_path());
         fs::create_hard_link(keeper_path(), target_path());
       },
       DuplicateErrorKind::StaleItem, std::string(kFileVersionChangedText) + t},
      {"changed in the middle, time put back", [&] { rewrite_keeping_time(target_path(), 100000, "zz"); },
       DuplicateErrorKind::StaleItem, std::string(kNotIdenticalText) + t},
      {"keeper rewritten", [&] { write_file(keeper_path(), content(200000, 7)); }, DuplicateErrorKind::StaleItem,
       std::string(kFileVersionChangedText) + k},
      {"target folder no longer managed",
       [&] { exec("UPDATE folder SET managed = 0 WHERE id = " + std::to_string(target_folder)); },
       DuplicateErrorKind::StaleItem, std::string(kLibraryItemMissingText) + t},
      {"keeper folder no longer managed",
       [&] { exec("UPDATE folder SET managed = 0 WHERE id = " + std::to_string(keeper_folder)); },
       DuplicateErrorKind::StaleItem, std::string(kKeeperMissingText) + k},
      {"row renamed to an unsafe name",
       [&] { exec("UPDATE media SET filename = '..' WHERE id = " + std::to_string(target)); },
       DuplicateErrorKind::UnsafePath, kUnsafeFileNameText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the reviewed state.
    exec("UPDATE folder SET managed = 1; UPDATE media SET filename = 't.jpg' WHERE id = " +
         std::to_string(target));
    // fs::remove returns false for a missing file instead of throwing, so this works whether or
    // not the last case left one.
    fs::remove(media / "copy" / "moved.jpg");
    // Must come before the write: after the hard-link case t.jpg is a second name of k.jpg, and
    // two names of one file are never grouped.
    fs::remove(target_path());
    write_file(target_path(), bytes);
    write_file(keeper_path(), bytes);
    // The rewritten files have new stamps, so the previous groups would be refused before the
    // change under test was even made.
    auto found = find();
    ASSERT_TRUE(found);
    ASSERT_EQ(found->groups.size(), 1u);
    groups = found->groups;

    c.change();
    auto pair = reprove();
    // Stops at the first change that is wrongly accepted, since there is no error to inspect; the
    // trace above names the case.
    ASSERT_FALSE(pair);
    EXPECT_EQ(pair.error().kind, c.kind);
    EXPECT_EQ(pair.error().message, c.message);
  }
}

TEST_F(ReproofTest, RefusesAKeeperThatIsNotTheGroupsAndAnUnopenableLibrary) {
  // The target is passed as its own keeper, which does not match the keeper recorded in the group.
  auto swapped = validate_duplicate_group(paths(), groups, target, target);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().message, kKeeperTargetMismatchText);
  LibraryPaths gone = paths();
  gone.library_db = dir.path() / "nowhere" / "library.db";
  auto db = validate_duplicate_group(gone, groups, target, keeper);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind, DuplicateErrorKind::Database);
}

TEST_F(ReproofTest, TheSelectionCheckRereadsEveryItemAndItsKeeper) {
  // A trailing "/" on the stored folder path is the same place.
  exec("UPDATE folder SET path = path || '/' WHERE id = " + std::to_string(target_folder));
  const std::vector<std::int64_t> selected{target};
  const std::vector<std::int64_t> keepers{keeper};
  EXPECT_TRUE(validate_duplicate_selection(paths(), groups, selected, keepers));
  // Only the target is selected and it stays untouched, yet the check must fail with the keeper's
  // id: the copy to be kept is read again too.
  write_file(keeper_path(), content(200000, 1));
  auto changed = validate_duplicate_selection(paths(), groups, selected, keepers);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message,
            std::string(kFileVersionChangedText) + " (id=" + std::to_string(keeper) + ")");
}

}  // namespace
}  // namespace torvel::testing
