// Saving edits with their history: catalogue, sidecar and history kept in step, and every way a
// save can fail.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "indexer/edit/edit.h"
#include "indexer/edit/tests/edit_test_support.h"
#include "indexer/edit/edit_save.h"
#include "indexer/write_locks/write_locks.h"
#include "indexer/sidecar/sidecar_format.h"
#include "indexer/sidecar/tests/catalogue_fixture.h"
#include "indexer/sidecar/tests/kill_support.h"
#include "library/db/writer_lock.h"

namespace torvel {
namespace {

using testing::read_file;
using testing::sidecar_of;
using testing::write_file;

using testing::read;

// Order matters in both lists: the end of past is the nearest undo and the front of future the
// nearest redo.
std::vector<Edit> edits(std::initializer_list<const char*> texts) {
  std::vector<Edit> out;
  for (const char* t : texts) out.push_back(read(t));
  return out;
}

// An edit lives in three places: the media row, the folder's sidecar and the history row. The
// helpers read each one on its own, so a test can tell which of them a save changed.
class SaveEditTest : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    folder = temp.sub("photos");
    // The folder starts with a recorded sidecar time of 1, which is still there when a save could
    // not write the sidecar.
    folder_id = add_folder(folder, 1);
    photo = add_media(folder_id, "a.jpg");
  }

  std::string media_edit() { return value("SELECT edit FROM media WHERE id=" + std::to_string(photo)); }
  std::string folder_mtime() {
    return value("SELECT sidecar_mtime FROM folder WHERE id=" + std::to_string(folder_id));
  }
  // Reads the row as stored, even when load_edit_history would ignore it. No row gives an empty
  // string, and the coalesce keeps a NULL cur from turning the whole text into NULL.
  std::string history_row() {
    return value("SELECT coalesce(cur,'NULL')||' '||past||' '||future FROM edit_history WHERE media_id=" +
                 std::to_string(photo));
  }
  // The photo's "edit" entry in the sidecar as compact sorted text; "" when it has none.
  std::string sidecar_edit() {
    auto text = read_file(sidecar_of(folder));
    if (!text) return "";
    auto doc = parse_sidecar_text(*text);
    EXPECT_TRUE(doc) << *text;
    const auto& files = (*doc)["files"];
    // Both checks come before the indexing, because a const json object must not be indexed with a
    // missing key.
    if (!files.contains("a.jpg") || !files["a.jpg"].contains("edit")) return "";
    // Sorted compact text is also the catalogue's stored form, so the two can be compared as
    // strings.
    return compact_sidecar_json(files["a.jpg"]["edit"]).value();
  }
  // Goes through load_edit_history, which gives empty lists when the row's cur no longer matches
  // the photo's edit. Comparing it with history_row tells a hidden history from a deleted one.
  std::string history_reply() {
    auto h = load_edit_history(paths, photo);
    EXPECT_TRUE(h) << h.error();
    return h ? edit_history_to_json(*h) : "";
  }
  // No history argument leaves the history row as it is, while an empty EditHistory deletes it. On
  // success the list names the folders whose sidecar could not be written.
  Result<std::vector<std::string>> save(const std::string& edit, std::optional<EditHistory> history = std::nullopt,
                                        SaveEditHooks hooks = {}) {
    return save_edit(paths, photo, read(edit), history, hooks);
  }

  std::string folder;
  std::int64_t folder_id = 0;
  std::int64_t photo = 0;
};

TEST_F(SaveEditTest, EditThenTwoUndosAndARedoKeepCatalogueSidecarAndHistoryAgreeing) {
  // The viewer's own bookkeeping: a new edit appends the current state to past; undo moves the
  // current state to the front of future; redo moves it back.
  const char* a = R"({"fill":0.3})";
  const char* b = R"({"fill":0.3,"crop":[0,0,0.5,1]})";
  struct Step {
    const char* current;
    EditHistory history;
    const char* stored;
  };
  const Step steps[] = {
      {a, {edits({"{}"}), {}}, R"({"fill":0.3})"},
      {b, {edits({"{}", a}), {}}, R"({"crop":[0.0,0.0,0.5,1.0],"fill":0.3})"},
      {a, {edits({"{}"}), edits({b})}, R"({"fill":0.3})"},  // undo
      {"{}", {{}, edits({a, b})}, "NULL"},                  // undo
      {a, {edits({"{}"}), edits({b})}, R"({"fill":0.3})"},  // redo
  };
  // Each step starts from the state the last one left, so the order of the table matters. The
  // second undo, for example, leaves past empty and future as a, then b.
  for (const Step& s : steps) {
    auto saved = save(s.current, s.history);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(saved->empty());
    EXPECT_EQ(media_edit(), s.stored);
    // A neutral edit is NULL in the catalogue but has no entry at all in the sidecar.
    EXPECT_EQ(sidecar_edit(), std::string(s.stored) == "NULL" ? "" : s.stored);
    EXPECT_EQ(history_reply(), edit_history_to_json(s.history));
    // After the second undo the sidecar is gone and has no time, so the folder's column must be
    // NULL again.
    const auto on_disk = sidecar_mtime_ms(folder);
    EXPECT_EQ(folder_mtime(), on_disk ? std::to_string(*on_disk) : "NULL");
  }
  // The row keeps cur in the same text as the media row, which ties the history to that edit.
  // Entries in the lists use the sorted form too: b was given with fill first and is stored with
  // crop first.
  EXPECT_EQ(history_row(), R"({"fill":0.3} [{}] [{"crop":[0.0,0.0,0.5,1.0],"fill":0.3}])");
}

TEST_F(SaveEditTest, NeutralEditStoresNullRemovesTheEntryAndDeletesTheSidecarLeftEmpty) {
  ASSERT_TRUE(save(R"({"glow":0.5})", EditHistory{edits({"{}"}), {}}));
  // The file has to exist first, or its absence below would prove nothing about deletion.
  ASSERT_TRUE(read_file(sidecar_of(folder)));
  // Values that sanitise away count as neutral.
  auto saved =
      save(R"({"crop":[0,0,1,1],"color":[1,1,1],"fill":-2})", EditHistory{edits({R"({"glow":0.5})"}), {}});
  ASSERT_TRUE(saved) << saved.error();
  // A crop of the whole frame, a factor of 1 on each colour channel and a fill below zero leave
  // nothing to store.
  EXPECT_EQ(media_edit(), "NULL");
  EXPECT_FALSE(read_file(sidecar_of(folder)));
  EXPECT_EQ(folder_mtime(), "NULL");
  // cur is NULL because the history now belongs to the unedited photo. Loading treats a NULL cur
  // and a NULL edit as a match, so the undo entry is still offered.
  EXPECT_EQ(history_row(), R"(NULL [{"glow":0.5}] [])");
  EXPECT_EQ(history_reply(), R"({"past":[{"glow":0.5}],"future":[]})");
}

TEST_F(SaveEditTest, HistoryIsTrimmedToFiftyEachWayAndEmptyListsDeleteTheRow) {
  EditHistory long_history;
  // Sixty entries each way, 0.01 to 0.60. Past keeps its end (0.11 to 0.60) and future its front
  // (0.01 to 0.50), that is, the fifty entries nearest to the current edit on either side.
  for (int i = 1; i <= 60; ++i) {
    long_history.past.push_back(read(R"({"fill":)" + std::to_string(i / 100.0) + "}"));
    long_history.future.push_back(read(R"({"glow":)" + std::to_string(i / 100.0) + "}"));
  }
  ASSERT_TRUE(save(R"({"temp":0.5})", long_history));
  auto h = load_edit_history(paths, photo);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->past.size(), 50u);
  ASSERT_EQ(h->future.size(), 50u);
  EXPECT_EQ(h->past.front().fill, 0.11);  // entries 11..60
  EXPECT_EQ(h->past.back().fill, 0.6);
  EXPECT_EQ(h->future.front().glow, 0.01);  // entries 1..50
  EXPECT_EQ(h->future.back().glow, 0.5);

  // Without history the row stays, but the changed edit hides it.
  ASSERT_TRUE(save(R"({"temp":0.6})"));
  EXPECT_NE(history_row(), "");
  EXPECT_EQ(history_reply(), R"({"past":[],"future":[]})");

  // The edit is the same as before; passing empty lists instead of no history is what removes the
  // row.
  ASSERT_TRUE(save(R"({"temp":0.6})", EditHistory{}));
  EXPECT_EQ(history_row(), "");
}

TEST_F(SaveEditTest, UnreadableHistoryListsReadAsEmptyEachOnItsOwn) {
  // The photo has no edit and cur is NULL, so the row counts as current. The empty past in the
  // reply then comes from its unreadable text alone.
  exec("INSERT INTO edit_history(media_id,cur,past,future) VALUES(" + std::to_string(photo) +
       R"(,NULL,'not json','[{"fill":1}]'))");
  EXPECT_EQ(history_reply(), R"({"past":[],"future":[{"fill":1.0}]})");
  // This past is valid JSON, but its fill is a string, so the record reader refuses the list.
  // Future is still read.
  exec(R"(UPDATE edit_history SET past='[{"fill":"x"}]', future='[{}]')");
  EXPECT_EQ(history_reply(), R"({"past":[],"future":[{}]})");
  // A photo that has no row gives an empty history, not an error.
  EXPECT_EQ(edit_history_to_json(load_edit_history(paths, 999).value()), R"({"past":[],"future":[]})");
}

// An unknown id counts as success with nothing to report, so the caller has to look elsewhere to
// learn that nothing was saved.
TEST_F(SaveEditTest, UnknownPhotoWritesNothing) {
  auto saved = save_edit(paths, photo + 100, read(R"({"fill":1})"), EditHistory{edits({"{}"}), {}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->empty());
  EXPECT_FALSE(read_file(sidecar_of(folder)));
  EXPECT_EQ(value("SELECT count(*) FROM edit_history"), "0");
}

TEST_F(SaveEditTest, UnwritableSidecarIsReportedAndTheCatalogueStillSaves) {
  write_file(sidecar_of(folder), "{not json");
  auto saved = save(R"({"fill":0.5})", EditHistory{edits({"{}"}), {}});
  ASSERT_TRUE(saved) << saved.error();
  // The save succeeds as a whole; the list names the folder whose sidecar is now behind the
  // catalogue.
  EXPECT_EQ(*saved, std::vector<std::string>{folder});
  EXPECT_EQ(media_edit(), R"({"fill":0.5})");
  // The recorded time stays at its first value, because the file on disk was not rewritten.
  EXPECT_EQ(folder_mtime(), "1");
  EXPECT_EQ(*read_file(sidecar_of(folder)), "{not json");
  EXPECT_EQ(history_reply(), R"({"past":[{}],"future":[]})");

  // Nothing was written to the sidecar, so a failed transaction has nothing to put back.
  auto failed =
      save(R"({"fill":0.7})", std::nullopt, {.before_transaction = [&] { exec("UPDATE media SET edit=NULL"); }});
  ASSERT_FALSE(failed);
  // The plain refusal, without the request for a rescan that a failed put-back would add.
  EXPECT_EQ(failed.error(), "photo changed before edit could be saved");
  EXPECT_EQ(*read_file(sidecar_of(folder)), "{not json");
}

// The stored edit is parsed before the sidecar is touched, so the failure leaves no new file and
// the column as it was.
TEST_F(SaveEditTest, UnreadableStoredEditFailsBeforeAnyWrite) {
  exec("UPDATE media SET edit='{broken' WHERE id=" + std::to_string(photo));
  auto saved = save(R"({"fill":0.5})");
  ASSERT_FALSE(saved);
  EXPECT_FALSE(read_file(sidecar_of(folder)));
  EXPECT_EQ(media_edit(), "{broken");
}

// The save writes the sidecar first and then checks, in the transaction, that the catalogue still
// holds the edit it read at the start. The hook sits between the two steps.
TEST_F(SaveEditTest, EditChangedBeforeTheTransactionIsRefusedAndTheSidecarPutBack) {
  ASSERT_TRUE(save(R"({"fill":0.2})"));
  auto saved = save(R"({"fill":0.9})", EditHistory{edits({R"({"fill":0.2})"}), {}}, {.before_transaction = [&] {
                      EXPECT_EQ(sidecar_edit(), R"({"fill":0.9})");
                      exec(R"(UPDATE media SET edit='{"glow":1.0}')");
                    }});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "photo changed before edit could be saved");
  EXPECT_EQ(media_edit(), R"({"glow":1.0})");
  // The sidecar gets back the fill 0.2 read at the start of the save.
  EXPECT_EQ(sidecar_edit(), R"({"fill":0.2})");
  // The history passed with a refused save is not stored either.
  EXPECT_EQ(history_row(), "");

  // The row vanishing counts the same.
  auto gone = save(R"({"fill":0.9})", std::nullopt, {.before_transaction = [&] { exec("DELETE FROM media"); }});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "photo changed before edit could be saved");
}

// Two failures follow each other here: the changed edit refuses the transaction, then the broken
// sidecar refuses the put-back. The message has to name the folder and end with the first error,
// not the second.
TEST_F(SaveEditTest, FailedRestoreNamesTheFolderAndTheFirstError) {
  auto saved = save(R"({"fill":0.9})", std::nullopt, {.before_transaction = [&] {
                      exec(R"(UPDATE media SET edit='{"glow":1.0}')");
                      write_file(sidecar_of(folder), "[1]");  // the put-back write now fails
                    }});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(),
            "The database update failed, and the previous edits could not be restored from the "
            "sidecar. A rescan is needed (" +
                folder + "): photo changed before edit could be saved");
  ASSERT_TRUE(set_locale("ja"));
  // The sidecar still holds the broken text from the first half. Left there, the next save could
  // not write it, would have nothing to put back and would fail with the plain refusal.
  std::filesystem::remove(sidecar_of(folder));
  auto ja = save(R"({"fill":0.8})", std::nullopt, {.before_transaction = [&] {
                   exec(R"(UPDATE media SET edit='{"glow":0.5}')");
                   write_file(sidecar_of(folder), "[1]");
                 }});
  ASSERT_FALSE(ja);
  // Checks just the beginning, enough to show that the message follows the chosen language.
  EXPECT_EQ(ja.error().rfind("DB更新に失敗し", 0), 0u) << ja.error();
}

TEST_F(SaveEditTest, PoisonedLocksFailWithTheirOwnTexts) {
  // A poisoned lock stays poisoned for the process, so each case runs in a child of its own.
  auto poison = [](auto& lock) {
    // Leaving the block by an exception while the guard is held is what poisons the lock; an
    // ordinary release would not.
    try {
      auto guard = lock.lock();
      throw 1;
    } catch (int) {
    }
  };
  // Gives the first child an earlier edit that its failed save has to put back.
  ASSERT_TRUE(save(R"({"fill":0.2})"));
  // The sidecar already holds fill 0.5 when the writer lock fails, so this case also covers the
  // put-back. The child folds its checks into the exit code, the one thing the parent looks at.
  EXPECT_EXIT(
      {
        // Poisoned after the save opened its connection (the open takes the lock itself).
        auto saved =
            save(R"({"fill":0.5})", std::nullopt, {.before_transaction = [&] { poison(library_writer_lock()); }});
        const bool ok = !saved && saved.error() == "library database writer lock is poisoned" &&
                        sidecar_edit() == R"({"fill":0.2})" && media_edit() == R"({"fill":0.2})";
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // This lock can be poisoned before the call, since the expected text comes from the save itself.
  // _exit ends the child at once, without exit handlers that could disturb what the parent still
  // uses.
  EXPECT_EXIT(
      {
        poison(edit_operation_lock());
        auto saved = save(R"({"fill":0.5})");
        ::_exit(!saved && saved.error() == "edit operation lock poisoned" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SaveEditTest, KilledDuringSavesEveryPhotoIsConsistentAfterARescan) {
  std::vector<std::int64_t> photos{photo};
  for (const char* name : {"b.jpg", "c.jpg", "d.jpg"}) photos.push_back(add_media(folder_id, name));
  // With four photos to a round, 3, 11 and 20 finished saves end in rounds 0, 2 and 4, so the kill
  // falls among both fill saves and neutral ones.
  for (int kill_after : {3, 11, 20}) {
    testing::kill_after_reports(
        [&](int report_fd) {
          // Has no end of its own: the child saves until it is killed or can no longer report.
          for (int round = 0;; ++round) {
            for (std::int64_t id : photos) {
              // Each third round sends a neutral edit, which removes entries; the others write a
              // changing fill, such as 0.05 in round 0 and 0.15 in round 1.
              const std::string e =
                  round % 3 == 2 ? "{}" : R"({"fill":)" + std::to_string((round % 10) / 10.0 + 0.05) + "}";
              (void)save_edit(paths, id, read(e), EditHistory{edits({"{}"}), {}});
              // One byte for each finished save lets the parent count them and choose when to
              // kill.
              const char byte = 1;
              if (::write(report_fd, &byte, 1) != 1) ::_exit(1);
            }
          }
        },
        kill_after);
    // A kill between the sidecar write and the transaction leaves the two apart; the rescan has to
    // bring them together again.
    rescan_sidecars();
    auto text = read_file(sidecar_of(folder));
    // A missing sidecar is a valid outcome when the last edits were neutral, and stands for an
    // empty list of files. One that is there has to parse, so a half-written file would not pass.
    const auto doc =
        text ? parse_sidecar_text(*text).value() : nlohmann::json::object({{"files", nlohmann::json::object()}});
    for (std::int64_t id : photos) {
      const std::string name = value("SELECT filename FROM media WHERE id=" + std::to_string(id));
      const std::string in_catalogue = value("SELECT edit FROM media WHERE id=" + std::to_string(id));
      const auto& files = doc["files"];
      const std::string in_sidecar = files.contains(name) && files[name].contains("edit")
                                         ? compact_sidecar_json(files[name]["edit"]).value()
                                         : "NULL";
      // Either the old or the new edit may have survived the kill; what counts is that both places
      // hold the same one.
      EXPECT_EQ(in_catalogue, in_sidecar) << name << " after " << kill_after;
    }
  }
}

}  // namespace
}  // namespace torvel
