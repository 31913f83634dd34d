// Scan progress events and the scan batch callbacks.
#include "app/library_worker/scan_events.h"

#include <iostream>

#include "app/thumbnails/thumbnail_service.h"
#include "indexer/thumbnails/thumbnail_fill.h"
#include "library/core/json_writer.h"

namespace torvel {
namespace {

constexpr auto kFileAddedInterval = std::chrono::milliseconds(200);

// A failed enqueue is only logged. It doesn't reach the scan, which carries on with its next
// batch.
void enqueue_early_thumbnails(ThumbnailService& thumbnails, const ScanBatchProgress& batch, const char* line) {
  if (!thumbnails.builder || batch.new_media_ids.empty()) return;
  if (auto queued = enqueue_thumbnail_ids(*thumbnails.builder, batch.new_media_ids); !queued) {
    std::cerr << line << queued.error().text() << '\n';
  }
}

}  // namespace

void emit_scan_progress(Shell* app, const std::string& root, std::uint64_t done, std::uint64_t total,
                        bool finished, std::optional<std::string> error) {
  if (app == nullptr) return;
  JsonWriter w;
  w.begin_object();
  w.key("root").value(root);
  w.key("done").value(done);
  w.key("total").value(total);
  w.key("finished").value(finished);
  w.key("error").value(error);
  w.end_object();
  (void)app->emit("scan-progress", w.take());
}

void note_added_files(FileAddedNotice& notice, Shell* app, const std::string& root,
                      const std::vector<AddedFile>& added) {
  if (added.empty()) return;
  // The whole batch is counted but only its last file kept: batches of 3 and 2 files leave a count
  // of 5 with the fifth file pending.
  notice.added_count += added.size();
  notice.pending = added.back();
  const auto now = notice.clock->now();
  // A clock reading before the last emission counts as too soon. Nothing is lost by returning:
  // with the last emission at 0 ms, a batch at 150 ms is only counted, and one at 210 ms sends the
  // count of both.
  if (now < notice.last_emission || now - notice.last_emission < kFileAddedInterval) return;
  emit_scan_file_added(notice, app, root, false, false, std::nullopt);
}

void emit_scan_file_added(FileAddedNotice& notice, Shell* app, const std::string& root, bool finished, bool failed,
                          std::optional<std::string> error) {
  // The pending file is not cleared after an emission, so the closing notice can name the same
  // file again, this time with finished set.
  if (!notice.pending) return;
  if (app != nullptr) {
    JsonWriter w;
    w.begin_object();
    w.key("root").value(root);
    w.key("folder_name").value(notice.pending->folder_name);
    w.key("filename").value(notice.pending->filename);
    w.key("media_id").value(notice.pending->media_id);
    w.key("added_count").value(notice.added_count);
    w.key("finished").value(finished);
    w.key("failed").value(failed);
    w.key("error").value(error);
    w.end_object();
    (void)app->emit("scan-file-added", w.take());
  }
  // Noted even without a shell, so the spacing of later calls is the same either way.
  notice.last_emission = notice.clock->now();
}

void publish_worker_pause_status(ThumbnailService& thumbnails) {
  auto lock = thumbnails.pause_control_lock->lock();
  if (!lock) return;
  emit_worker_pause_status(thumbnails.shell, compute_worker_pause_status(thumbnails));
}

ScanBatchCallback make_scan_batch_callback(ThumbnailService& thumbnails, Shell* app, const std::string& root,
                                           FileAddedNotice& notice) {
  return [&thumbnails, app, &root, &notice](const ScanBatchProgress& batch) {
    enqueue_early_thumbnails(thumbnails, batch, "[thumbs] early scan enqueue failed: ");
    emit_scan_progress(app, root, batch.done, batch.total, false, std::nullopt);
    note_added_files(notice, app, root, batch.added);
    // Comes last, so the status is computed after this batch's thumbnails have been queued.
    publish_worker_pause_status(thumbnails);
  };
}

ScanBatchCallback make_rescan_batch_callback(ThumbnailService& thumbnails, Shell* app, const std::string& root,
                                             FileAddedNotice& notice, bool& started) {
  return [&thumbnails, app, &root, &notice, &started](const ScanBatchProgress& batch) {
    enqueue_early_thumbnails(thumbnails, batch, "[thumbs] early rescan enqueue failed: ");
    // An opening batch with 40 of 100 done sends 0/100 and then 40/100; the next, with 80 done,
    // sends only 80/100. A batch with zero counts and no new media leaves the flag unset, and
    // run_rescans then sends no closing progress.
    if (started) {
      emit_scan_progress(app, root, batch.done, batch.total, false, std::nullopt);
    } else if (batch.done != 0 || batch.total != 0 || !batch.new_media_ids.empty()) {
      started = true;
      emit_scan_progress(app, root, 0, batch.total, false, std::nullopt);
      emit_scan_progress(app, root, batch.done, batch.total, false, std::nullopt);
    }
    // Runs whether or not progress has been opened, so added files are counted for the closing
    // notice in either case.
    note_added_files(notice, app, root, batch.added);
    publish_worker_pause_status(thumbnails);
  };
}

}  // namespace torvel
