// The scan's sidecar import: annotations reset and re-applied per selected folder, faces and tags
// handed on only for matching file versions, and a sidecar that cannot be used left to its folder.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "indexer/write_locks/write_locks.h"
#include "indexer/sidecar/auto_tag_sidecars.h"
#include "indexer/sidecar/sidecar_import.h"
#include "indexer/sidecar/sidecar_store.h"
#include "indexer/sidecar/tests/catalogue_fixture.h"
#include "library/db/open.h"
#include "library/db/tests/db_test_support.h"

namespace torvel {
namespace {

using testing::sidecar_of;
using testing::write_file;

class SidecarImport : public testing::CatalogueTest {
 protected:
  SidecarImportServices recording() {
    return {
        [this](Connection&, const FaceImportItem& item) -> Status<std::string> {
          faces.push_back(item.path + "#" + std::to_string(item.media_id) + "/" + std::to_string(item.mtime_ns));
          return {};
        },
        [this](Connection&, std::int64_t id, const AutoTagSnapshot& s) -> Result<bool, std::string> {
          tags.push_back(std::to_string(id) + ":" + s.model_key);
          return true;
        }};
  }
  std::vector<std::string> faces;
  std::vector<std::string> tags;
  SidecarFaults faults;
};

TEST_F(SidecarImport, ChangedFoldersTakeOverTheSidecarAndOthersStayAlone) {
  const std::string one = temp.sub("one"), two = temp.sub("two"), three = temp.sub("three");
  const auto f1 = add_folder(one, 1), f2 = add_folder(two), f3 = add_folder(three, 7);
  const auto a = add_media(f1, "a.jpg"), b = add_media(f1, "b.jpg", 1, 2),
             c = add_media(f1, "c.jpg", 0, 0, 10, std::nullopt);
  const auto d = add_media(f2, "d.jpg", 1, 4), e = add_media(f3, "e.jpg", 1, 3);
  exec("INSERT INTO tag VALUES (" + std::to_string(b) + ", 'old'), (" + std::to_string(e) + ", 'old')");
  write_file(sidecar_of(one), R"({"files":{
      "a.jpg":{"rating":3,"tags":["x","y","x"],"rotate":450,"edit":{"b":1,"a":2},
               "face_scan":{"size":10,"mtime_ns":5000000000,"model_rev":1,"faces":[]},
               "auto_tags":{"size":1,"mtime_ns":1,"model_key":"k","vocab_rev":1,"tags":[]}},
      "B.jpg":{"rating":5},
      "b.jpg":{"tags":["t"],"face_scan":[10,5000000000,2,[]]},
      "c.jpg":{"star":true,"face_scan":[10,5000000000,1,[]]},
      "zz.jpg":{"auto_tags":[1,1,"k",1,[]]}},"version":1})");
  std::optional<std::int64_t> none;

  ASSERT_TRUE(
      apply_sidecar_to_db(conn, {{one, f1, 100}, {two, f2, none}, {three, f3, none}}, recording(), faults));

  auto row = [&](std::int64_t id) {
    return value(
        "SELECT star || ',' || rating || ',' || rotate || ',' || IFNULL(edit, '-') FROM media WHERE id = " +
        std::to_string(id));
  };
  auto tag_list = [&](std::int64_t id) {
    return value("SELECT IFNULL(group_concat(name), '') FROM (SELECT name FROM tag WHERE media_id = " +
                 std::to_string(id) + " ORDER BY name)");
  };
  EXPECT_EQ(row(a), "1,3,90,{\"a\":2,\"b\":1}");
  EXPECT_EQ(tag_list(a), "x,y");
  EXPECT_EQ(row(b), "0,0,0,-");  // reset; B.jpg's rating does not reach b.jpg
  EXPECT_EQ(tag_list(b), "t");
  EXPECT_EQ(row(c), "1,1,0,-");  // the legacy star
  EXPECT_EQ(row(d), "1,4,0,-");  // no sidecar and no stored time: untouched
  EXPECT_EQ(row(e), "0,0,0,-");  // the sidecar vanished: cleared
  EXPECT_EQ(tag_list(e), "");
  EXPECT_EQ(
      value(
          "SELECT group_concat(IFNULL(sidecar_mtime, 'NULL')) FROM (SELECT sidecar_mtime FROM folder ORDER BY id)"),
      "100,NULL,NULL");
  // c.jpg matches through mtime * 10^9; b.jpg's model revision 2 is not imported.
  EXPECT_EQ(faces, (std::vector<std::string>{one + "/a.jpg#" + std::to_string(a) + "/5000000000",
                                             one + "/c.jpg#" + std::to_string(c) + "/5000000000"}));
  EXPECT_EQ(tags, (std::vector<std::string>{std::to_string(a) + ":k"}));
}

// One bad sidecar is its folder's failure alone: that folder is left as it was (sidecar, annotations
// and recorded time), it is noted, and the other folders are imported.
TEST_F(SidecarImport, AnUnusableSidecarIsThatFoldersFailureAlone) {
  const std::string good = temp.sub("good"), bad = temp.sub("bad"), elsewhere = temp.sub("elsewhere");
  const auto f1 = add_folder(good, 1), f2 = add_folder(bad, 1);
  const auto a = add_media(f1, "a.jpg", 1, 2), x = add_media(f2, "x.jpg", 1, 3);
  write_file(sidecar_of(good), R"({"files":{"a.jpg":{"rating":5}}})");
  write_file(elsewhere + "/target.json", R"({"files":{"x.jpg":{"rating":1}}})");
  const std::string path = sidecar_of(bad);
  auto text = [&](const std::string& bytes) { return [&, bytes] { write_file(path, bytes); }; };
  struct Case {
    std::string name;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"not json", text("{not json")},
      {"empty", text("")},
      {"not UTF-8", text("{\"files\":{\"x.jpg\":{\"tags\":[\"\xff\"]}}}")},
      {"too deep", text(std::string(300, '[') + std::string(300, ']'))},
      {"number out of range", text(R"({"files":{"x.jpg":{"rating":)" + std::string(400, '9') + "}}}")},
      {"bad face record",
       text(R"({"files":{"x.jpg":{"face_scan":{"size":1e30,"mtime_ns":1,"model_rev":1,"faces":[]}}}})")},
      {"bad tag record", text(R"({"files":{"x.jpg":{"auto_tags":[1,1,"k",1,[["c",0.5,"maybe"]]]}}})")},
      {"too large", [&] { ASSERT_EQ(::truncate((write_file(path, "{}"), path).c_str(), (64 << 20) + 1), 0); }},
      {"a link", [&] { ASSERT_EQ(::symlink((elsewhere + "/target.json").c_str(), path.c_str()), 0); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
      {"a folder", [&] { std::filesystem::create_directory(path); }},
      // JSON, but no sidecar document.
      {"a number", text("42")},
      {"null", text("null")},
      {"a string", text("\"text\"")},
      {"an array", text("[1,2]")},
      {"files not an object", text(R"({"files":[1,2],"version":1})")},
  };
  auto contents = [&]() -> std::optional<std::string> {
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    c.make();
    const std::optional<std::string> before = c.name == "too large" ? std::nullopt : contents();
    exec("UPDATE media SET rating = 2 WHERE id = " + std::to_string(a));
    faults = SidecarFaults();
    ::testing::internal::CaptureStderr();
    const bool imported = bool(apply_sidecar_to_db(conn, {{good, f1, 2}, {bad, f2, 2}}, recording(), faults));
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(imported);
    EXPECT_NE(said.find("[scan] sidecar skipped, folder left as it is: " + path + ": "), std::string::npos)
        << said;
    if (before) {
      EXPECT_EQ(contents(), before);
    }
    EXPECT_EQ(value("SELECT rating FROM media WHERE id = " + std::to_string(a)), "5");
    EXPECT_EQ(value("SELECT rating FROM media WHERE id = " + std::to_string(x)), "3");
    EXPECT_EQ(value("SELECT group_concat(sidecar_mtime) FROM (SELECT sidecar_mtime FROM folder ORDER BY id)"),
              "2,1");
    EXPECT_TRUE(faults.contains(bad));
    EXPECT_EQ(faults.size(), 1u);
  }
  // A folder already noted in this scan (its exclusions could not be read) is not imported either.
  std::filesystem::remove(path);
  write_file(path, R"({"files":{"x.jpg":{"rating":4}}})");
  faults = SidecarFaults();
  faults.note(bad, SidecarError{"unreadable", {}});
  ASSERT_TRUE(apply_sidecar_to_db(conn, {{bad, f2, 3}}, recording(), faults));
  EXPECT_EQ(value("SELECT rating FROM media WHERE id = " + std::to_string(x)), "3");
  // The locks were released on the way out.
  EXPECT_TRUE(face_update_lock().try_lock().has_value());
  EXPECT_TRUE(auto_tag_save_lock().try_lock().has_value());
}

// The sidecar changes after the import read its snapshots, while another connection holds the
// catalogue: the import takes over the entries the sidecar holds once its transaction has begun,
// and a sidecar that no longer parses then leaves its folder as it was.
TEST_F(SidecarImport, EntriesAreTheSidecarsAsTheTransactionBegins) {
  const std::string folder = temp.sub("f");
  const auto f = add_folder(folder, 1);
  const auto a = add_media(f, "a.jpg", 1, 2);
  struct Case {
    std::string name;
    std::string later;   // the sidecar written while the import waits
    std::string rating;  // a.jpg's rating and tags afterwards
    std::string tags;
    bool noted;
  };
  const Case cases[] = {
      {"changed", R"({"files":{"a.jpg":{"rating":5,"tags":["late"]}}})", "5", "late", false},
      {"broken", "{not json", "2", "old", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("UPDATE media SET rating = 2; DELETE FROM tag; INSERT INTO tag VALUES (" + std::to_string(a) +
         ", 'old'); UPDATE folder SET sidecar_mtime = 1");
    write_file(sidecar_of(folder), R"({"files":{"a.jpg":{"rating":3}}})");
    auto other = open_library_db(paths.library_db);
    ASSERT_TRUE(other) << other.error().text();
    ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE"));
    dbtest::FirstBusyWait wait{[&] {
      write_file(sidecar_of(folder), c.later);
      ASSERT_TRUE(other->execute_batch("COMMIT"));
    }};
    dbtest::on_first_busy_wait(conn, wait);
    faults = SidecarFaults();
    auto result = apply_sidecar_to_db(conn, {{folder, f, 9}}, recording(), faults);
    ASSERT_TRUE(conn.set_busy_timeout(kBusyTimeoutMs));
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_GT(wait.calls, 0);
    EXPECT_EQ(value("SELECT rating FROM media WHERE id = " + std::to_string(a)), c.rating);
    EXPECT_EQ(value("SELECT group_concat(name) FROM tag"), c.tags);
    EXPECT_EQ(faults.contains(folder), c.noted);
    EXPECT_EQ(value("SELECT sidecar_mtime FROM folder"), c.noted ? "1" : "9");
  }
}

TEST_F(SidecarImport, SnapshotImportFailureKeepsTheCommittedAnnotations) {
  const std::string folder = temp.sub("f");
  const auto f = add_folder(folder);
  add_media(f, "a.jpg");
  write_file(sidecar_of(folder), R"({"files":{"a.jpg":{"rating":4,"face_scan":[10,5000000000,1,[]]}}})");
  SidecarImportServices failing{
      [](Connection&, const FaceImportItem&) -> Status<std::string> { return Err("face store failed"); }, {}};
  auto result = apply_sidecar_to_db(conn, {{folder, f, 9}}, failing, faults);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "face store failed");
  EXPECT_EQ(value("SELECT rating FROM media"), "4");
  // Not taken in: the folder holds a time no sidecar has, so the next scan hands it over again.
  EXPECT_EQ(value("SELECT sidecar_mtime FROM folder"), std::to_string(kUnmatchedSidecarTime));
  ASSERT_TRUE(apply_sidecar_to_db(conn, {{folder, f, 9}}, recording(), faults));
  EXPECT_EQ(faces.size(), 1u);
  EXPECT_EQ(value("SELECT sidecar_mtime FROM folder"), "9");
}

// Another process's write transaction, held while the import takes a snapshot over: a store that
// reads before it writes must find the write lock taken at the begin of its transaction, where
// the busy time-out waits for the other writer, not refused at once as the upgrade of a read is.
TEST_F(SidecarImport, ASnapshotStoreWaitsForAnotherConnectionsWrite) {
  const std::string folder = temp.sub("f");
  const auto f = add_folder(folder);
  const auto a = add_media(f, "a.jpg");
  write_file(sidecar_of(folder), R"({"files":{"a.jpg":{"auto_tags":[10,5000000000,"k",1,[]]}}})");
  auto other = open_library_db(paths.library_db);
  ASSERT_TRUE(other) << other.error().text();

  // The other connection waits for its write lock by polling in a busy handler of its own, which
  // tells the store that it is waiting; once it holds the lock it keeps it until the store is done.
  std::mutex m;
  std::condition_variable changed;
  bool go = false, waiting = false, holding = false, stored = false;
  auto tell = [&](bool& flag) {
    std::lock_guard lock(m);
    flag = true;
    changed.notify_all();
  };
  struct Poll {
    std::function<void()> on_wait;
  } poll{[&] { tell(waiting); }};
  sqlite3_busy_handler(
      other->handle(),
      +[](void* p, int tries) -> int {
        static_cast<Poll*>(p)->on_wait();
        sqlite3_sleep(1);
        return tries < 60000 ? 1 : 0;
      },
      &poll);
  std::string other_outcome;
  std::thread writer([&] {
    {
      std::unique_lock lock(m);
      changed.wait(lock, [&] { return go; });
    }
    auto begun = other->execute_batch("BEGIN IMMEDIATE");
    if (!begun) {
      other_outcome = begun.error().text();
      tell(holding);
      return;
    }
    auto wrote = other->execute_batch("UPDATE folder SET name = 'other' WHERE id = " + std::to_string(f));
    tell(holding);
    {
      std::unique_lock lock(m);
      changed.wait(lock, [&] { return stored; });
    }
    other_outcome = wrote ? (other->execute_batch("COMMIT") ? "committed" : "commit failed") : "write failed";
  });

  SidecarImportServices services{
      {}, [&](Connection& c, std::int64_t id, const AutoTagSnapshot& snapshot) -> Result<bool, std::string> {
        tell(go);
        {
          std::unique_lock lock(m);
          changed.wait(lock, [&] { return waiting || holding; });
        }
        auto imported = import_builtin_sidecar_auto_tags(c, id, snapshot);
        tell(stored);
        return imported;
      }};
  auto result = apply_sidecar_to_db(conn, {{folder, f, 9}}, services, faults);
  writer.join();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(other_outcome, "committed");
  EXPECT_EQ(value("SELECT state FROM auto_tag_scan WHERE media_id = " + std::to_string(a)), "complete");
  EXPECT_EQ(value("SELECT sidecar_mtime FROM folder"), "9");
  EXPECT_EQ(value("SELECT name FROM folder"), "other");
}

}  // namespace
}  // namespace torvel
