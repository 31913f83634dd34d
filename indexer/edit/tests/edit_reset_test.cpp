// Resetting the edits of many photos, folder by folder, with every outcome a folder can have.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "indexer/edit/edit.h"
#include "indexer/edit/edit_reset.h"
#include "indexer/edit/edit_save.h"
#include "indexer/sidecar/sidecar_format.h"
#include "indexer/sidecar/tests/catalogue_fixture.h"

namespace torvel {
namespace {

using testing::read_file;
using testing::sidecar_of;
using testing::write_file;

// Edits are set up through save_edit, so catalogue, sidecar and history agree before a reset. The
// tests then read the tables and the sidecar file directly, so that a mismatch between them cannot
// hide behind a loading function.
class ResetEditsTest : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    // The second folder sorts first by path but has the larger id: reports follow the id.
    first = temp.sub("b-first");
    second = temp.sub("a-second");
    first_id = add_folder(first);
    second_id = add_folder(second);
  }

  // Without a history argument the photo gets an edit but no history row. An empty list from
  // save_edit means that no sidecar was reported as unwritable, which the later sidecar checks
  // depend on.
  std::int64_t edited(std::int64_t folder_id, const std::string& name, const std::string& edit,
                      std::optional<EditHistory> history = std::nullopt) {
    const std::int64_t id = add_media(folder_id, name);
    auto e = edit_params_from_json(edit);
    EXPECT_TRUE(e);
    auto saved = save_edit(paths, id, *e, history);
    EXPECT_TRUE(saved && saved->empty());
    return id;
  }
  // An SQL NULL comes back as the text "NULL", which is how the tests recognise a photo without an
  // edit.
  std::string column(const std::string& col, std::int64_t id) {
    return value("SELECT " + col + " FROM media WHERE id=" + std::to_string(id));
  }
  // Joins cur, past and future with spaces. The coalesce is needed because SQL concatenation with
  // a NULL gives NULL for the whole row text; a photo without a row gives an empty string.
  std::string history(std::int64_t id) {
    return value("SELECT coalesce(cur,'NULL')||' '||past||' '||future FROM edit_history WHERE media_id=" +
                 std::to_string(id));
  }
  bool sidecar_has_edit(const std::string& folder, const std::string& name) {
    auto text = read_file(sidecar_of(folder));
    if (!text) return false;
    const auto doc = parse_sidecar_text(*text).value();
    // A const json object must not be indexed with a missing key, so the name is checked before it
    // is used.
    return doc["files"].contains(name) && doc["files"][name].contains("edit");
  }
  // On failure the check is recorded and an empty result returned, so the calling test goes on and
  // its own comparisons fail as well.
  ResetEditsResult reset(std::vector<std::int64_t> ids, ResetEditsHooks hooks = {}) {
    auto r = reset_edits_in_library(paths.library_db, ids, hooks);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : ResetEditsResult{};
  }

  std::string first, second;
  std::int64_t first_id = 0, second_id = 0;
};

TEST_F(ResetEditsTest, ResetsFolderByFolderKeepingTheRemovedEditAsTheLastUndo) {
  const std::int64_t in_second = edited(second_id, "s.jpg", R"({"glow":0.5})");
  // One entry in each list, so that both the extending of past and the clearing of future can be
  // seen afterwards.
  const std::int64_t a = edited(first_id, "a.jpg", R"({"fill":0.3})", EditHistory{{Edit{}}, {Edit{}}});
  const std::int64_t b = edited(first_id, "b.jpg", R"({"temp":0.1})");
  // Skipped without a word: a video, an unedited photo, a photo of an unmanaged folder, no row.
  const std::int64_t video = edited(first_id, "v.mp4", R"({"trim":[1,3]})");
  // Changed after saving, so the video already has an edit in catalogue and sidecar that the reset
  // has to leave alone.
  exec("UPDATE media SET kind=1 WHERE id=" + std::to_string(video));
  const std::int64_t plain = add_media(first_id, "plain.jpg");
  const std::string outside = temp.sub("outside");
  const std::int64_t unmanaged = edited(add_folder(outside), "u.jpg", R"({"fill":1})");
  exec("UPDATE folder SET managed=0 WHERE path='" + outside + "'");

  const ResetEditsResult r = reset({b, in_second, video, plain, a, unmanaged, 9999, b});
  // Folders follow their ids, but inside a folder the order of the request is kept: b was asked
  // for before a. The second b at the end of the request is dropped.
  EXPECT_EQ(r.reset, (std::vector<std::int64_t>{b, a, in_second}));
  EXPECT_TRUE(r.failed.empty() && r.recovered.empty() && r.needs_rescan.empty());
  EXPECT_EQ(reset_edits_result_json(r), "{\"reset\":[" + std::to_string(b) + "," + std::to_string(a) + "," +
                                            std::to_string(in_second) +
                                            "],\"failed\":[],\"recovered\":[],\"needs_rescan\":[]}");

  EXPECT_EQ(column("edit", a), "NULL");
  EXPECT_EQ(history(a), R"(NULL [{},{"fill":0.3}] [])");  // valid history extended, future cleared
  EXPECT_EQ(history(b), R"(NULL [{"temp":0.1}] [])");     // no history row before
  auto undo = load_edit_history(paths, a);
  ASSERT_TRUE(undo);
  // The last past entry is the one an undo takes next, so one undo brings the removed edit back.
  EXPECT_EQ(serialize_edit(undo->past.back()), R"({"fill":0.3})");
  EXPECT_FALSE(sidecar_has_edit(first, "a.jpg"));
  // The video's entry keeps the first folder's sidecar alive, so that file is rewritten rather
  // than deleted.
  EXPECT_TRUE(sidecar_has_edit(first, "v.mp4"));
  EXPECT_EQ(column("edit", video), R"({"trim":[1.0,3.0]})");
  EXPECT_EQ(column("edit", unmanaged), R"({"fill":1.0})");
  // The catalogue has to record the time of the rewritten file, not the one from before the reset.
  EXPECT_EQ(value("SELECT sidecar_mtime FROM folder WHERE id=" + std::to_string(first_id)),
            std::to_string(sidecar_mtime_ms(first).value()));
  // The second folder's sidecar held only the reset edit: it is gone, and so is its time.
  EXPECT_FALSE(read_file(sidecar_of(second)));
  EXPECT_EQ(value("SELECT sidecar_mtime FROM folder WHERE id=" + std::to_string(second_id)), "NULL");

  // An empty request succeeds, and the reply still carries all four keys.
  const ResetEditsResult none = reset({});
  EXPECT_EQ(reset_edits_result_json(none), R"({"reset":[],"failed":[],"recovered":[],"needs_rescan":[]})");
}

TEST_F(ResetEditsTest, HistoryKeepsFiftyEntriesAndStaleHistoryStartsOver) {
  EditHistory full;
  // Fills run from 0.00 to 0.49. Adding the removed glow edit makes 51 entries, so 0.00 falls off
  // and 0.01 becomes the front.
  for (int i = 0; i < 50; ++i)
    full.past.push_back(edit_params_from_json(R"({"fill":)" + std::to_string(i / 100.0) + "}").value());
  const std::int64_t long_one = edited(first_id, "long.jpg", R"({"glow":0.9})", full);
  const std::int64_t stale = edited(first_id, "stale.jpg", R"({"glow":0.1})", EditHistory{{Edit{}}, {}});
  // Changes the edit without its history: cur still says glow 0.1 while the photo has 0.2. The old
  // past no longer leads to this edit, so the reset drops its {} entry and starts a list holding
  // just the removed edit.
  exec(R"(UPDATE media SET edit='{"glow":0.2}' WHERE id=)" + std::to_string(stale));

  EXPECT_EQ(reset({long_one, stale}).reset.size(), 2u);
  auto h = edit_list_from_json(value("SELECT past FROM edit_history WHERE media_id=" + std::to_string(long_one)));
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 50u);
  EXPECT_EQ(h->front().fill, 0.01);  // the oldest dropped
  EXPECT_EQ(serialize_edit(h->back()), R"({"glow":0.9})");
  EXPECT_EQ(history(stale), R"(NULL [{"glow":0.2}] [])");
}

// Breaks one source at a time and mends it before the next, so each failure has a single cause.
TEST_F(ResetEditsTest, UnreadableEditOrHistoryOrSidecarLeavesTheFolderUntouched) {
  const std::int64_t a = edited(first_id, "a.jpg", R"({"fill":0.3})", EditHistory{{Edit{}}, {}});
  const std::int64_t b = edited(first_id, "b.jpg", R"({"fill":0.4})");
  const std::int64_t c = edited(second_id, "c.jpg", R"({"fill":0.5})");
  const std::string first_sidecar = *read_file(sidecar_of(first));

  // Only a has a history row, so this one unreadable list must also hold back b, which shares the
  // folder. The second folder is handled separately and c is still reset.
  exec("UPDATE edit_history SET past='[{\"fill\":\"x\"}]'");
  const ResetEditsResult corrupt_history = reset({a, b, c});
  EXPECT_EQ(corrupt_history.failed, std::vector<std::string>{first});
  EXPECT_EQ(corrupt_history.reset, std::vector<std::int64_t>{c});
  EXPECT_EQ(column("edit", b), R"({"fill":0.4})");
  EXPECT_EQ(*read_file(sidecar_of(first)), first_sidecar);

  exec("UPDATE edit_history SET past='[]'");
  // Eighteen positions are one more than the record has, so b's stored edit cannot be read. This
  // time a is the readable photo that has to stay as it was.
  exec("UPDATE media SET edit='[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18]' WHERE id=" + std::to_string(b));
  EXPECT_EQ(reset({a, b}).failed, std::vector<std::string>{first});
  EXPECT_EQ(column("edit", a), R"({"fill":0.3})");

  exec(R"(UPDATE media SET edit='{"fill":0.4}' WHERE id=)" + std::to_string(b));
  write_file(sidecar_of(first), "{broken");
  const ResetEditsResult bad_sidecar = reset({a, b});
  EXPECT_EQ(bad_sidecar.failed, std::vector<std::string>{first});
  EXPECT_EQ(column("edit", a), R"({"fill":0.3})");
  // The empty past is the one set by hand above; a reset that got through would have added the
  // fill 0.3 entry.
  EXPECT_EQ(history(a), R"({"fill":0.3} [] [])");
}

// The sidecar is rewritten before the catalogue transaction, so a refusal inside the transaction
// has to undo both: the rows by rollback and the file by writing the edits back.
TEST_F(ResetEditsTest, ChangedEditRollsTheFolderBackAndPutsTheSidecarBack) {
  const std::int64_t a = edited(first_id, "a.jpg", R"({"fill":0.3})");
  const std::int64_t b = edited(first_id, "b.jpg", R"({"fill":0.4})");
  const std::int64_t c = edited(second_id, "c.jpg", R"({"fill":0.5})");
  const ResetEditsResult r = reset({a, b, c}, {.before_transaction = [&](const std::string& folder) {
                                     // The hook runs for both folders; leaving the second alone
                                     // lets c go through and shows that the rollback stays within
                                     // one folder.
                                     if (folder != first) return;
                                     EXPECT_FALSE(sidecar_has_edit(first, "a.jpg"));
                                     exec(R"(UPDATE media SET edit='{"glow":1.0}' WHERE id=)" + std::to_string(b));
                                   }});
  EXPECT_EQ(r.reset, std::vector<std::int64_t>{c});
  // A folder whose sidecar was put back is listed under recovered with its path and the reason,
  // not under failed.
  EXPECT_EQ(r.recovered, std::vector<std::string>{first + ": The edit state for photo ID " + std::to_string(b) +
                                                  " changed during the scan."});
  EXPECT_EQ(column("edit", a), R"({"fill":0.3})");
  // Photo a had no history row before, and the one its reset would have added must be gone with
  // the rollback.
  EXPECT_EQ(history(a), "");
  EXPECT_TRUE(sidecar_has_edit(first, "a.jpg"));
  EXPECT_TRUE(sidecar_has_edit(first, "b.jpg"));
}

TEST_F(ResetEditsTest, FailedPutBackAsksForARescanAndListsComeBackSorted) {
  // By byte order "0-third" comes before "a-second" and "b-first", yet its id is the largest, so
  // processing order and report order run opposite ways.
  const std::string third = temp.sub("0-third");
  const std::int64_t third_id = add_folder(third);
  std::vector<std::int64_t> ids;
  for (const auto& [folder_id, name] : {std::pair{first_id, "a.jpg"}, {second_id, "b.jpg"}, {third_id, "c.jpg"}}) {
    ids.push_back(edited(folder_id, name, R"({"fill":0.3})"));
  }
  int round = 0;
  const ResetEditsResult r =
      reset(ids, {.before_transaction = [&](const std::string& folder) {
              // Each folder gets a glow in place of the fill 0.3 that the reset read, so the check
              // inside the transaction refuses all three.
              exec("UPDATE media SET edit='{\"glow\":" + std::to_string(++round) +
                   "}' WHERE folder_id=" + value("SELECT id FROM folder WHERE path='" + folder + "'"));
              write_file(sidecar_of(folder), "[]");  // the put-back now fails
            }});
  EXPECT_TRUE(r.reset.empty());
  // Processed by folder id (first, second, third), reported in byte order of the paths.
  EXPECT_EQ(r.needs_rescan, (std::vector<std::string>{third, second, first}));
  // A folder that needs a rescan appears in that list alone.
  EXPECT_TRUE(r.failed.empty() && r.recovered.empty());
  // The first folder came first, hence 1. The text is still the 1 written by hand; the record
  // writer would have made it 1.0.
  EXPECT_EQ(column("edit", ids[0]), R"({"glow":1})");
}

}  // namespace
}  // namespace torvel
