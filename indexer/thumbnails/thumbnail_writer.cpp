// The writer thread. Per batch the order is fixed: write, report (stderr and write_error, or the
// thumbs-ready event), per-video progress, the failed-sprite memo, and last the queue counters, so
// that in_flight reaches zero only after every result taken so far has been written or has failed
// (the cache rebuilds wait for exactly that before they delete rows).
#include "indexer/thumbnails/thumbnail_writer.h"

#include <algorithm>
#include <cstdio>

#include "library/core/json_writer.h"
#include "library/db/thumb_blobs.h"
#include "library/db/thumb_revision.h"
#include "library/db/writer_lock.h"
#include "library/thumbnails/thumbnail_sources.h"

namespace torvel {
namespace {

// The library.db part for one pair: false when the media row is gone (deleted by a rescan while
// its job ran). Such a pair is skipped rather than failing the whole batch, which would throw away
// the other results and mark healthy videos of the batch as failed.
Result<bool, DbError> update_media_row(Connection& library, std::int64_t id, const ThumbnailImage& thumb,
                                       bool& relayout) {
  auto before = update_media_from_thumbnail(library, id, thumb.color, thumb.width, thumb.height);
  if (!before) return Err(before.error());
  if (!*before) return false;
  if (needs_relayout((*before)->width, (*before)->height, thumb.width, thumb.height)) relayout = true;
  return true;
}

// The thumbs.db part: every kept pair's thumbnail, and its sprite when it has one, in one transaction.
Status<DbError> write_thumbs_rows(Connection& thumbs,
                                  const std::vector<std::pair<std::int64_t, const ThumbnailJobOutput*>>& kept) {
  return with_transaction(thumbs, TransactionMode::Deferred, [&]() -> Status<DbError> {
    for (const auto& [id, out] : kept) {
      if (auto r = store_thumb(thumbs, id, kCurrentThumbRevision, out->thumbnail->jpeg); !r) return r;
      if (out->sprite) {
        if (auto r = store_sprite(thumbs, id, out->sprite->jpeg, out->sprite->sample_duration_ms); !r) return r;
      }
    }
    return {};
  });
}

}  // namespace

std::string thumbs_ready_json(const ThumbsReady& ready) {
  std::string out = "{\"ids\":[";
  for (std::size_t i = 0; i < ready.ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ready.ids[i]);
  }
  out += "],\"relayout\":";
  out += ready.relayout ? "true}" : "false}";
  return out;
}

bool needs_relayout(std::int64_t w, std::int64_t h, std::uint32_t tw, std::uint32_t th) {
  if (w == 0 || h == 0) return true;
  return tw != th && w != h && ((w > h) != (tw > th));
}

Result<ThumbsReady, std::string> write_thumbnail_batch(
    Connection& library, Connection& thumbs,
    const std::vector<std::pair<std::int64_t, const ThumbnailJobOutput*>>& batch) {
  ThumbsReady ready;
  std::vector<std::pair<std::int64_t, const ThumbnailJobOutput*>> kept;
  // Each row is read before it is updated: see TransactionMode.
  auto updated_rows = with_library_write(library, TransactionMode::Immediate, [&]() -> Status<std::string> {
    for (const auto& [id, out] : batch) {
      if (!out->thumbnail) continue;
      auto updated = update_media_row(library, id, *out->thumbnail, ready.relayout);
      if (!updated) return Err(updated.error().text());
      if (!*updated) continue;
      kept.emplace_back(id, out);
      ready.ids.push_back(id);
    }
    return {};
  });
  if (!updated_rows) return Err(std::move(updated_rows.error()));
  if (auto r = write_thumbs_rows(thumbs, kept); !r) return Err(r.error().text());
  return ready;
}

void thumbnail_writer_loop(ThumbnailWriterHandles h) {
  const VideoServices video = with_video_stand_ins(h.video);
  while (true) {
    auto first = h.results.recv();
    if (!first) return;  // empty and no sender left
    std::vector<ThumbnailResult> batch;
    batch.push_back(std::move(*first));
    while (batch.size() < kWriterBatchLimit) {
      auto next = h.results.recv_for(std::chrono::milliseconds(30));
      if (!next) break;
      batch.push_back(std::move(*next));
    }

    std::vector<std::pair<std::int64_t, const ThumbnailJobOutput*>> pairs;
    std::uint64_t videos = 0;
    for (const ThumbnailResult& r : batch) {
      pairs.emplace_back(r.media_id, &r.output);
      if (r.is_video) ++videos;
    }
    auto written = write_thumbnail_batch(h.library, h.thumbs, pairs);
    auto report = [&](const ThumbnailResult& r, VideoThumbnailPhase phase) {
      if (h.progress) h.progress(VideoThumbnailProgress{r.media_id, path_text(r.path), phase});
    };
    if (!written) {
      std::fprintf(stderr, "[thumbs] cache write failed: %s\n", written.error().c_str());
      {
        auto guard = h.queue->state.lock_ignoring_poison();
        if (!guard->write_error) guard->write_error = written.error();
      }
      for (const ThumbnailResult& r : batch)
        if (r.is_video) report(r, VideoThumbnailPhase::Failed);
    } else {
      if (!written->ids.empty() && h.events) h.events("thumbs-ready", thumbs_ready_json(*written));
      std::unordered_set<std::int64_t> stored(written->ids.begin(), written->ids.end());
      for (const ThumbnailResult& r : batch) {
        if (r.is_video) {
          report(r, stored.count(r.media_id) ? VideoThumbnailPhase::Stored : VideoThumbnailPhase::Failed);
        }
      }
    }
    if (h.failures) {
      for (const ThumbnailResult& r : batch) {
        if (!written) {
          h.failures(r.path, "the thumbnail cache could not be written: " + written.error());
        } else if (!r.output.thumbnail) {
          h.failures(r.path, r.output.thumbnail.error().describe());
        } else if (std::find(written->ids.begin(), written->ids.end(), r.media_id) == written->ids.end()) {
          h.failures(r.path, "its catalogue row was removed while the thumbnail was made");
        }
      }
    }
    auto fully_made = [&](const ThumbnailResult& r) {
      return written && r.output.thumbnail && r.output.sprite.has_value();
    };
    for (const ThumbnailResult& r : batch) {
      if (!r.is_video || !r.stamp) continue;
      if (fully_made(r)) {
        video.forget_sprite_failure(r.media_id);
      } else {
        video.record_sprite_failure(r.media_id, r.path, *r.stamp);
      }
    }
    {
      auto previews = h.previews->lock_ignoring_poison();
      auto guard = h.queue->state.lock();
      if (!guard) throw PoisonedLockError();
      ThumbnailQueueState& q = **guard;
      q.in_flight -= std::min<std::uint64_t>(q.in_flight, batch.size());
      q.running_videos -= std::min(q.running_videos, videos);
      for (const ThumbnailResult& r : batch) {
        if (r.is_video) {
          previews->erase(r.media_id);
          if (fully_made(r)) {
            q.failed_videos.erase(r.media_id);
          } else if (r.stamp) {
            q.failed_videos[r.media_id] = *r.stamp;
          }
        }
        q.queued_ids.erase(r.media_id);
      }
    }
    h.queue->notify();
  }
}

}  // namespace torvel
