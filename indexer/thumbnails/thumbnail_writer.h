// The one writer thread of the thumbnail builder: it gathers worker results into batches of up to
// 64 (closing a batch 30 ms after its last arrival), stores each batch in two transactions (colour
// and corrected dimensions into library.db under library_writer_lock, then the thumb and sprite rows
// into thumbs.db), emits "thumbs-ready", reports how video jobs ended, remembers failed videos, and
// finally settles the queue's counters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "indexer/thumbnails/thumbnail_worker.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

inline constexpr std::size_t kWriterBatchLimit = 64;

struct ThumbsReady {
  std::vector<std::int64_t> ids;  // stored, in batch order
  bool relayout = false;          // a stored width or height changed orientation or became known
  friend bool operator==(const ThumbsReady&, const ThumbsReady&) = default;
};

// {"ids":[...],"relayout":false}
std::string thumbs_ready_json(const ThumbsReady& ready);

// The relayout rule of one stored row (w x h) and its thumbnail (tw x th).
bool needs_relayout(std::int64_t w, std::int64_t h, std::uint32_t tw, std::uint32_t th);

// Stores one batch: pairs whose thumbnail failed, or whose media row is gone, are skipped (not
// stored, not in `ids`); a thumbs.db failure keeps the library.db part. The error is the database error, or
// "library database writer lock is poisoned".
Result<ThumbsReady, std::string> write_thumbnail_batch(
    Connection& library, Connection& thumbs,
    const std::vector<std::pair<std::int64_t, const ThumbnailJobOutput*>>& batch);

struct ThumbnailWriterHandles {
  Receiver<ThumbnailResult> results;
  Connection library;  // read-write, migrated
  Connection thumbs;   // read-write, migrated
  VideoProgressCallback progress;
  ThumbnailEventSink events;
  std::shared_ptr<ThumbnailQueue> queue;
  std::shared_ptr<PreviewMap> previews;
  VideoServices video;            // the failed-sprite memo (empty members: stand-ins)
  ThumbnailFailureSink failures;  // may be empty
};

// The body of the writer thread; returns when the channel is empty and every sender is gone. A
// poisoned queue lock throws (the thread ends abnormally).
void thumbnail_writer_loop(ThumbnailWriterHandles handles);

}  // namespace torvel
