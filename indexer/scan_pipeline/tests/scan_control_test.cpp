// A scan cancelled or paused at its gates, the closing transaction's rollback, the scan lock, the
// root check, and the first pass's handling of an enumerator that fails.
#include <thread>

#include <gtest/gtest.h>

#include "indexer/scan_pipeline/metadata_stage.h"
#include "indexer/scan_pipeline/run_scan.h"
#include "indexer/scan_pipeline/tests/scan_fixture.h"
#include "library/i18n/i18n.h"
#include "library/core/clock.h"

namespace torvel {
namespace {

using namespace torvel::testing;

// Fixture that runs whole scans over a real folder tree and checks the result by reading the two
// databases through separate read-only connections. The tests steer a scan through the at_step
// hook, the cancel flag and the pause gate of rig_. That rig outlives each scan within a test, so
// a raised cancel flag or a closed gate carries over to the next scan() unless the test undoes it,
// and progress reports pile up. The libraries lie outside root_, so the scan never meets its own
// database files.
class ScanControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "root";
    lib_ = library_paths(dir_.path() / "lib");
    fs::create_directories(dir_.path() / "lib");
    // These twenty files are built from the same arguments, which gives the duplicate links
    // something to link; q.jpg below differs in its date and has its folder to itself, so deleting
    // it leaves "two" empty. Together they make the 21 rows the tests count.
    for (int i = 0; i < 20; ++i) {
      write_file(root_ / "one" / ("p" + std::to_string(i) + ".jpg"),
                 exif_jpeg(16, 16, "2021:01:01 00:00:00", "C", 1, true));
    }
    write_file(root_ / "two" / "q.jpg", exif_jpeg(16, 16, "2022:01:01 00:00:00", "C", 1, false));
  }

  // Runs on the calling thread and returns when the scan ends; a test that has to act in the
  // middle of a scan starts it on a thread of its own.
  Result<Stats, ScanError> scan(const ScanServices& services = {}) {
    return run_scan(lib_, root_, std::nullopt, true, std::nullopt, rig_.control, rig_.callback, services);
  }

  // Gives the first row as text, columns joined by "|" and SQL NULL as "NULL". A statement that
  // fails to prepare comes back as an "<error ...>" row and so shows up in the comparison; a query
  // without rows makes at(0) throw.
  std::string count(const std::string& sql) { return query_rows(lib_.library_db, sql).at(0); }

  // Every media row belongs to an existing folder, every thumbnail to an existing row, and every
  // duplicate link names an existing original.
  void expect_consistent() {
    EXPECT_EQ(count("SELECT COUNT(*) FROM media WHERE folder_id NOT IN (SELECT id FROM folder)"), "0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM media WHERE duplicate_of IS NOT NULL AND duplicate_of "
                    "NOT IN (SELECT id FROM media)"),
              "0");
    // Thumbnails live in a database of their own, so the ids are fetched from both files and
    // compared here as text instead of in one query.
    const auto ids = query_rows(lib_.library_db, "SELECT id FROM media");
    for (const auto& t : query_rows(lib_.thumbs_db, "SELECT media_id FROM thumb")) {
      EXPECT_NE(std::find(ids.begin(), ids.end(), t), ids.end()) << "thumb of missing row " << t;
    }
  }

  ScratchDir dir_;
  fs::path root_;
  LibraryPaths lib_;
  ScanRig rig_;
};

TEST_F(ScanControlTest, CancelAtEachStepStopsThereAndTheNextScanCompletes) {
  // Listed in the order the scan reaches them; the comparison with reached.back() below relies on
  // the enumerators' values rising in that order.
  const ScanStep steps[] = {ScanStep::LockTaken,        ScanStep::EnumerationDone,     ScanStep::VanishedRemoved,
                            ScanStep::Reconciled,       ScanStep::LinksCleared,        ScanStep::MetadataWritten,
                            ScanStep::SidecarsImported, ScanStep::FinalTransactionOpen};
  for (const ScanStep at : steps) {
    SCOPED_TRACE(static_cast<int>(at));
    // A fresh library for each step, so every cancelled scan is a first scan and no rows from the
    // previous round can hide a missing write.
    ScratchDir lib_dir;
    lib_ = library_paths(lib_dir.path());
    // A change for each scan to pick up: one file rewritten.
    write_file(root_ / "two" / "q.jpg",
               exif_jpeg(16, 8 + static_cast<int>(at), "2022:01:01 00:00:00", "C", 1, false));
    ScanServices services;
    std::vector<ScanStep> reached;
    // The step is recorded before the flag goes up, so the step that triggers the cancel is itself
    // in the list.
    services.at_step = [&](ScanStep s) {
      reached.push_back(s);
      if (s == at) rig_.cancel = true;
    };
    auto cancelled = scan(services);
    // The same flag serves the completing scan below, which would be cancelled as well if it
    // stayed raised.
    rig_.cancel = false;
    // Beyond this check at least one step has been recorded, because only the hook raises the
    // flag; reached.back() therefore has an element to read.
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message, "scan cancelled");
    EXPECT_EQ(cancelled.error().kind, ScanErrorKind::Cancelled);
    // The hook is no gate: the scan stops at the first gate or cancel check after it.
    EXPECT_LE(static_cast<int>(reached.back()), static_cast<int>(at) + 1);
    // A scan stopped early enough may not have created the database yet, and then there is nothing
    // to check.
    if (fs::exists(lib_.library_db)) expect_consistent();

    // Runs on the library the cancelled scan left behind, so it has to cope with whatever part was
    // already committed.
    auto completed = scan();
    ASSERT_TRUE(completed) << completed.error().message;
    EXPECT_EQ(count("SELECT COUNT(*) FROM media"), "21");
    // The height ties the row to this round's file: a step of value 3 writes a picture 11 high and
    // expects "11".
    EXPECT_EQ(count("SELECT height FROM media WHERE filename = 'q.jpg'"),
              std::to_string(8 + static_cast<int>(at)));
    expect_consistent();
  }
}

TEST_F(ScanControlTest, CancelInsideTheClosingTransactionRollsItBack) {
  // The row of q.jpg and its folder must be stored first, or the next scan would have nothing to
  // remove.
  ASSERT_TRUE(scan());
  fs::remove(root_ / "two" / "q.jpg");
  ScanServices services;
  services.at_step = [&](ScanStep s) {
    if (s == ScanStep::FinalTransactionOpen) rig_.cancel = true;
  };
  ASSERT_FALSE(scan(services));
  rig_.cancel = false;
  // The deletion was committed on its own; the removal of the emptied folder belonged to the
  // closing transaction and is gone with it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM media WHERE filename = 'q.jpg'"), "0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM folder WHERE path = '" + (root_ / "two").string() + "'"), "1");
  // This scan finds no newly vanished file, since that row is already gone, yet it must still drop
  // the folder left empty.
  ASSERT_TRUE(scan());
  EXPECT_EQ(count("SELECT COUNT(*) FROM folder WHERE path = '" + (root_ / "two").string() + "'"), "0");
}

// Waits (without timing anything) until the scan thread parks at the closed gate.
void wait_parked(ImportPauseGate& gate) {
  while (!gate.is_parked()) std::this_thread::yield();
}

TEST_F(ScanControlTest, PauseAtAGateHoldsTheScanUntilResumed) {
  struct Case {
    ScanStep close_at;
    bool rescan;               // a first scan ran before, and q.jpg was rewritten since
    const char* while_parked;  // "rows|height of q.jpg" while the scan waits
  };
  // In the first case the schema exists at the pause but no row does. In the second the old 21
  // rows are there and q.jpg still has height 16, though the file on disk is already 9 high.
  const Case cases[] = {{ScanStep::LockTaken, false, "0|NULL"}, {ScanStep::Reconciled, true, "21|16"}};
  // The inner SELECT yields NULL when q.jpg has no row, so an empty catalogue reads "0|NULL"
  // instead of giving no row at all.
  const char* probe = "SELECT COUNT(*), (SELECT height FROM media WHERE filename = 'q.jpg') FROM media";
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.close_at));
    ScratchDir lib_dir;
    lib_ = library_paths(lib_dir.path());
    // Both cases share root_, so the file is put back to height 16 at the start of each.
    write_file(root_ / "two" / "q.jpg", exif_jpeg(16, 16, "2022:01:01 00:00:00", "C", 1, false));
    if (c.rescan) {
      ASSERT_TRUE(scan());
      write_file(root_ / "two" / "q.jpg", exif_jpeg(16, 9, "2022:01:01 00:00:00", "C", 1, false));
    }
    ScanServices services;
    // Runs on the scan's thread and only closes the gate; the scan parks at the next gate it comes
    // to, which is why the test then waits for is_parked().
    services.at_step = [&](ScanStep s) {
      if (s == c.close_at) rig_.gate.close();
    };
    // A placeholder that the thread overwrites; it may be read only after join(), which orders the
    // thread's write before the reads here.
    Result<Stats, ScanError> outcome = Err(ScanError::failed("not run"));
    std::thread scanner([&] { outcome = scan(services); });
    wait_parked(rig_.gate);
    // Read over a second connection, so it shows only what the scan had committed before it
    // parked.
    EXPECT_EQ(count(probe), c.while_parked);
    rig_.gate.open();
    scanner.join();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(rig_.gate.is_parked());
    EXPECT_EQ(count(probe), c.rescan ? "21|9" : "21|16");
  }
}

TEST_F(ScanControlTest, ShutdownWhileParkedCancels) {
  ScanServices services;
  services.at_step = [&](ScanStep s) {
    if (s == ScanStep::EnumerationDone) rig_.gate.close();
  };
  Result<Stats, ScanError> outcome = Err(ScanError::failed("not run"));
  std::thread scanner([&] { outcome = scan(services); });
  wait_parked(rig_.gate);
  // Shutting down has to release the parked thread, or join() would never return. The test never
  // sets rig_.cancel itself, so the cancelled result comes from the shutdown.
  rig_.gate.shut_down();
  scanner.join();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is_cancelled());
  EXPECT_FALSE(rig_.gate.is_parked());
}

// A clock whose waits are counted; the third wait cancels the scan.
class CancellingClock final : public Clock {
 public:
  explicit CancellingClock(std::atomic<bool>& cancel) : cancel_(cancel) {}
  Instant now() const override { return {}; }
  WallTime wall_now() const override { return {}; }
  // Returns at once, so no real time passes. The first two waits leave the flag alone and the
  // third raises it, which lets the scan go round its waiting loop more than once.
  void sleep_for(std::chrono::nanoseconds d) override {
    EXPECT_EQ(d, std::chrono::milliseconds(25));
    if (++waits == 3) cancel_ = true;
  }
  int waits = 0;

 private:
  std::atomic<bool>& cancel_;
};

TEST_F(ScanControlTest, WaitsForTheScanLockAndCancelsWithoutTouchingTheDatabase) {
  // Kept until the test ends, so the scan can never get the lock. It is called on this same thread
  // and therefore has to wait by polling through the clock, not by blocking.
  auto held = scan_lock().lock();
  ASSERT_TRUE(held);
  CancellingClock clock(rig_.cancel);
  ScanServices services;
  services.clock = &clock;
  auto outcome = scan(services);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is_cancelled());
  // No fourth wait: the flag is looked at after each one. The missing database below shows that
  // the lock comes before any open.
  EXPECT_EQ(clock.waits, 3);
  EXPECT_FALSE(fs::exists(lib_.library_db));
}

TEST_F(ScanControlTest, MissingRootsAreFolderNotFoundAfterTheOpens) {
  write_file(dir_.path() / "file.jpg", {1});
  fs::create_symlink(dir_.path() / "gone", dir_.path() / "dangling");
  // Three ways to have no folder: nothing there, a plain file, and a symlink whose target does not
  // exist.
  for (const fs::path& bad : {dir_.path() / "missing", dir_.path() / "file.jpg", dir_.path() / "dangling"}) {
    SCOPED_TRACE(bad);
    auto outcome = run_scan(lib_, bad, std::nullopt, false, std::nullopt, rig_.control, rig_.callback);
    ASSERT_FALSE(outcome);
    // In the language of the moment, the path as it is.
    for (const auto& [locale, words] :
         {std::pair{"en", "The folder could not be found: "}, {"ja", "フォルダーが見つかりません: "}}) {
      ASSERT_TRUE(set_locale(locale));
      auto outcome = run_scan(lib_, bad, std::nullopt, false, std::nullopt, rig_.control, rig_.callback);
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, words + bad.string());
    }
    // Both databases exist although the root was refused, because they are opened before the root
    // is checked.
    EXPECT_TRUE(fs::exists(lib_.library_db));
    EXPECT_TRUE(fs::exists(lib_.thumbs_db));
  }
}

TEST_F(ScanControlTest, AnEmptyCatalogueKeepsNoThumbnails) {
  // Scans a folder without media, which sets up both databases and leaves the catalogue without
  // rows.
  ASSERT_TRUE(run_scan(lib_, dir_.path() / "lib", std::nullopt, false, std::nullopt, rig_.control, rig_.callback));
  {
    // The inner scope closes this connection before the next scan opens the same file. No media
    // row 77 exists, so the thumbnail belongs to nothing.
    auto thumbs = open_thumbs_db(lib_.thumbs_db);
    ASSERT_TRUE(thumbs);
    ASSERT_TRUE(thumbs->execute_batch("INSERT INTO thumb (media_id, rev, data) VALUES (77, 2, x'00');"));
  }
  fs::create_directories(dir_.path() / "empty");
  ASSERT_TRUE(
      run_scan(lib_, dir_.path() / "empty", std::nullopt, false, std::nullopt, rig_.control, rig_.callback));
  EXPECT_EQ(query_rows(lib_.thumbs_db, "SELECT COUNT(*) FROM thumb").at(0), "0");
}

TEST_F(ScanControlTest, EnumeratorFailuresHaveTheirOwnTexts) {
  struct Case {
    std::function<void(EnumerationRequest)> body;
    std::string error;  // empty: success
  };
  // The thrown text "boom" must not reach the user. Returning without an EnumerationDone message
  // is an error of its own. In the last case the reason carried by EnumerationDone replaces the
  // one sent earlier, and an empty result still counts as success.
  const std::vector<Case> cases = {
      {[](EnumerationRequest) { throw std::runtime_error("boom"); }, "scan enumerator panicked"},
      {[](EnumerationRequest) {}, "scan enumerator stopped unexpectedly"},
      {[](EnumerationRequest r) {
         (void)r.sender.send(
             EnumerationMessage(std::in_place_type<FallbackReasonMessage>, FallbackReasonMessage{"early"}));
         (void)r.sender.send(
             EnumerationMessage(std::in_place_type<EnumerationDone>,
                                EnumerationDone{EnumerationResult{}, std::string("late"), "walk_fallback"}));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ScanServices services;
    services.enumerator = c.body;
    auto outcome = scan(services);
    if (c.error.empty()) {
      ASSERT_TRUE(outcome) << outcome.error().message;
      EXPECT_EQ(outcome->enumeration_source, "walk_fallback");
      EXPECT_EQ(outcome->fallback_reason, "late");
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, c.error);
    }
  }
}

TEST_F(ScanControlTest, FirstPassWritesInChunksWithTotalZero) {
  auto stats = scan();
  ASSERT_TRUE(stats) << stats.error().message;
  // Without a report the loop below would pass without checking anything, and back() would have no
  // element.
  ASSERT_FALSE(rig_.progress.empty());
  for (const auto& p : rig_.progress) {
    if (p.new_media_ids.empty()) continue;
    EXPECT_EQ(p.total, 0u);
    // With duplicate detection the first pass reports ids but no added files.
    EXPECT_TRUE(p.added.empty());
  }
  EXPECT_EQ(stats->updated, 21u);
  EXPECT_EQ(rig_.progress.back().done, 21u);
}

}  // namespace
}  // namespace torvel

namespace torvel {
namespace {

using namespace torvel::testing;

// With stage timing and an I/O worker count, rewritten JPEGs go through the prefetch pipeline; the
// stage times are filled and the rows are the same as on the general path.
TEST(StageTiming, OverrideTakesThePrefetchPipelineAndFillsTheTimes) {
  ScratchDir dir;
  const fs::path root = dir.path() / "root";
  const LibraryPaths lib = library_paths(dir.path() / "lib");
  fs::create_directories(dir.path() / "lib");
  for (int i = 0; i < 5; ++i) {
    write_file(root / ("p" + std::to_string(i) + ".jpg"), exif_jpeg(16, 16, "2021:01:01 00:00:00", "A", 1, true));
  }
  ScanRig rig;
  ScanServices services;
  // Answers in place of the process environment; every other name reads as unset.
  services.env = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "LUMORA_PERF_STAGE_TIMING") return "";
    if (std::string_view(name) == "LUMORA_PERF_IO_WORKERS") return "2";
    return std::nullopt;
  };
  ASSERT_TRUE(run_scan(lib, root, std::nullopt, false, std::nullopt, rig.control, rig.callback, services));
  // New dimensions and another camera model make each file differ from its stored row, so the
  // second scan has to read all five again.
  for (int i = 0; i < 5; ++i) {
    write_file(root / ("p" + std::to_string(i) + ".jpg"), exif_jpeg(24, 12, "2021:01:01 00:00:00", "B", 1, true));
  }
  auto stats = run_scan(lib, root, std::nullopt, false, std::nullopt, rig.control, rig.callback, services);
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_EQ(stats->stages.prefetch_limit_files, 64u);
  EXPECT_EQ(stats->stages.prefetch_limit_bytes, 8388608u);
  // Times and byte counts vary from run to run, so they are only required to be filled in.
  EXPECT_GT(stats->stages.enumerate_wall_ns, 0u);
  EXPECT_GT(stats->stages.metadata_bytes_read, 0u);
  EXPECT_GT(stats->stages.read_compute_wall_ns, 0u);
  // DISTINCT folds the five rows into one only if all of them were rewritten; a single stale row
  // would add "16|16|A".
  EXPECT_EQ(query_rows(lib.library_db, "SELECT DISTINCT width, height, camera FROM media"),
            std::vector<std::string>{"24|12|B"});
  EXPECT_EQ(stats->quick_thumbs, 5u);
}

TEST(MetadataStageTest, CancelledAtEntryLeavesTheBatch) {
  // Raised before the stage is entered, so its first cancel check must end it: no report, no job
  // taken from the batch, nothing counted as done.
  std::atomic<bool> cancel{true};
  const ScanControl control{&cancel, nullptr, false};
  const ScanBatchCallback callback = [](const ScanBatchProgress&) { ADD_FAILURE() << "reported"; };
  const AcceptedExtensions accepted;
  const std::optional<std::vector<fs::path>> candidates;
  ScanSession session(control, callback, accepted, candidates, false);
  std::vector<MetadataJob> batch(3);
  Stats stats;
  auto outcome = read_metadata_stage(session, batch, 0, stats);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is_cancelled());
  EXPECT_EQ(batch.size(), 3u);
  EXPECT_EQ(session.done, 0u);
}

TEST(MetadataStageTest, PrefetchEligibility) {
  // Sets only the name and kind and leaves the other fields at their defaults, so each case below
  // differs from an eligible job in a known way.
  const auto job = [](const char* name, MediaKind kind) {
    MetadataJob j;
    j.file.name = name;
    j.file.kind = kind;
    return j;
  };
  // An empty batch holds no job that could rule it out.
  EXPECT_TRUE(prefetch_eligible({}));
  EXPECT_TRUE(prefetch_eligible(
      {job("IMG_0001.JPG", MediaKind::Photo), job("a.Jpeg", MediaKind::Photo), job("b.jpe", MediaKind::Photo)}));
  // Each odd job is paired with an eligible a.jpg, which shows that one unsuitable job rules out
  // the whole batch.
  for (const MetadataJob& odd : {job("c.jfif", MediaKind::Photo), job("nodot", MediaKind::Photo),
                                 job("d.png", MediaKind::Photo), job("e.jpg", MediaKind::Video)}) {
    EXPECT_FALSE(prefetch_eligible({job("a.jpg", MediaKind::Photo), odd})) << odd.file.name;
  }
  // Name and kind are suitable in both jobs here, so the refusal can come only from the one field
  // set on each: unchanged content, or a known source to copy from.
  MetadataJob unchanged = job("f.jpg", MediaKind::Photo);
  unchanged.file.content_unchanged = true;
  MetadataJob copy = job("g.jpg", MediaKind::Photo);
  copy.file.duplicate_source = "/p/orig.jpg";
  EXPECT_FALSE(prefetch_eligible({unchanged}));
  EXPECT_FALSE(prefetch_eligible({copy}));
}

}  // namespace
}  // namespace torvel
