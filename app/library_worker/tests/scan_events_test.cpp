// The added-file notice's 200 ms throttle on the fake clock, the rescan callback's first report,
// and the pause status publication.
#include <gtest/gtest.h>

#include "app/library_worker/scan_events.h"
#include "app/thumbnails/thumbnail_service.h"
#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

using std::chrono::milliseconds;

// Drives the scan's event helpers directly, without a worker, and compares what a HeadlessShell
// recorded. Time moves only through clock.advance, so the throttle is checked to the millisecond.
// Each test owns its shell, and the events of all its calls pile up there in order. This helper
// keeps just the event names, for checks where the payload does not matter.
std::vector<std::string> names(const HeadlessShell& shell) {
  std::vector<std::string> out;
  for (const auto& e : shell.events()) out.push_back(e.name);
  return out;
}

TEST(ScanEventsTest, FileAddedNoticeKeepsTheLatestFileAndEmitsAtMostEvery200ms) {
  HeadlessShell shell;
  FakeClock clock;
  FileAddedNotice notice(clock);
  // An empty batch must neither emit nor count: added_count below starts from the real files.
  note_added_files(notice, &shell, "/r", {});
  note_added_files(notice, &shell, "/r", {{"f", "a.jpg", 1}});
  clock.advance(milliseconds(199));
  note_added_files(notice, &shell, "/r", {{"f", "b.jpg", 2}});
  EXPECT_TRUE(shell.events().empty());
  // 199 + 1 ms reaches the 200 ms interval exactly, so the next note emits. It carries the last
  // file of its batch, e.jpg, and a count of 1 + 1 + 3 = 5, which includes the two files held back
  // before.
  clock.advance(milliseconds(1));
  note_added_files(notice, &shell, "/r", {{"f", "c.jpg", 3}, {"g", "d.jpg", 4}, {"g", "e.jpg", 5}});
  // Only 100 ms after that event, so f.jpg is held back; the finishing call then sends it without
  // waiting for the interval, with the total of 6.
  clock.advance(milliseconds(100));
  note_added_files(notice, &shell, "/r", {{"h", "f.jpg", 6}});
  emit_scan_file_added(notice, &shell, "/r", true, true, "boom");
  const auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, R"({"root":"/r","folder_name":"g","filename":"e.jpg","media_id":5,"added_count":5,)"
                               R"("finished":false,"failed":false,"error":null})");
  EXPECT_EQ(events[1].payload, R"({"root":"/r","folder_name":"h","filename":"f.jpg","media_id":6,"added_count":6,)"
                               R"("finished":true,"failed":true,"error":"boom"})");

  // With no file ever noted, even the finishing call stays silent, and the shell still holds the
  // two earlier events.
  FileAddedNotice empty(clock);
  emit_scan_file_added(empty, &shell, "/r", true, false, std::nullopt);
  EXPECT_EQ(shell.events().size(), 2u);
}

TEST(ScanEventsTest, RescanReportsNothingUntilABatchHasSomethingToSay) {
  HeadlessShell shell;
  FakeClock clock;
  ThumbnailService thumbnails;
  thumbnails.import_gate = std::make_shared<ImportPauseGate>();
  thumbnails.import_running = std::make_shared<std::atomic<bool>>(true);
  thumbnails.shell = &shell;
  FileAddedNotice notice(clock);
  bool started = false;
  const std::string root = "/r/sub";
  const auto callback = make_rescan_batch_callback(thumbnails, &shell, root, notice, started);
  // Empty progress publishes the pause status but leaves started false, so a rescan that finds
  // nothing shows no progress.
  callback(ScanBatchProgress{});
  EXPECT_FALSE(started);
  EXPECT_EQ(names(shell), (std::vector<std::string>{"worker-pause-status"}));
  // The first batch with a total sends two reports, an opening 0 of 10 and then its own 5 of 10.
  // The second batch finds started set and sends only 10 of 10.
  callback(ScanBatchProgress{{}, {}, 5, 10});
  callback(ScanBatchProgress{{}, {}, 10, 10});
  EXPECT_TRUE(started);
  std::vector<std::string> progress;
  for (const auto& e : shell.events()) {
    if (e.name == "scan-progress") progress.push_back(e.payload);
  }
  EXPECT_EQ(progress,
            (std::vector<std::string>{R"({"root":"/r/sub","done":0,"total":10,"finished":false,"error":null})",
                                      R"({"root":"/r/sub","done":5,"total":10,"finished":false,"error":null})",
                                      R"({"root":"/r/sub","done":10,"total":10,"finished":false,"error":null})"}));
}

TEST(ScanEventsTest, PauseStatusTakesConsecutiveRevisionsAndNoneWhenTheLockIsPoisoned) {
  HeadlessShell shell;
  ThumbnailService thumbnails;
  thumbnails.import_gate = std::make_shared<ImportPauseGate>();
  thumbnails.import_running = std::make_shared<std::atomic<bool>>(true);
  thumbnails.shell = &shell;
  // A closed gate reads as pausing while import_running is true, and as paused once it is false.
  thumbnails.import_gate->close();
  publish_worker_pause_status(thumbnails);
  thumbnails.import_running->store(false);
  publish_worker_pause_status(thumbnails);
  // After the shutdown the phase is running again, although the gate was closed before.
  thumbnails.import_gate->shut_down();
  publish_worker_pause_status(thumbnails);
  // The temporary guard is released at the end of this statement, so the fourth publish meets a
  // poisoned lock rather than a held one. It sends nothing, which leaves three payloads.
  thumbnails.pause_control_lock->lock()->poison();
  publish_worker_pause_status(thumbnails);
  std::vector<std::string> payloads;
  for (const auto& e : shell.events()) payloads.push_back(e.payload);
  EXPECT_EQ(payloads, (std::vector<std::string>{
                          R"({"revision":1,"import":{"phase":"pausing"},"thumbnails":{"phase":"running"}})",
                          R"({"revision":2,"import":{"phase":"paused"},"thumbnails":{"phase":"running"}})",
                          R"({"revision":3,"import":{"phase":"running"},"thumbnails":{"phase":"running"}})"}));
}

}  // namespace
}  // namespace torvel
