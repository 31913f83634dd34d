// The thumb scheme: stored grid thumbnails read through the reader pool, thumbnails of edited
// photos, the quick previews of videos whose thumbnail job is running, and video sprite sheets,
// each with the Cache-Control its form allows. Every failure is a bare 404.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/schemes/thumb_reader_pool.h"
#include "app/schemes/scheme_address.h"
#include "indexer/thumbnails/video_services.h"
#include "library/db/library_paths.h"
#include "platform/shell/shell.h"

namespace torvel {

// "max-age=31536000, immutable" for the stored thumbnail and the sprite (the page changes the
// address when they change), "no-cache" for the edited thumbnail, "no-store" for the preview.
std::string_view thumb_cache_control(ThumbForm form);

// One thumb request as its blocking task serves it. The callback fills it on the shell's loop
// for every tile of the grid, so it holds shares of what registration captured rather than
// copies, and leaves the AppState to the one form that reads it.
struct ThumbRequest {
  // The application: the preview form takes the AppState published on it, in the task. Null, or
  // nothing published yet: the preview form answers 404.
  Shell* app = nullptr;
  std::shared_ptr<const LibraryPaths> paths;  // never null; the edited and sprite forms read it
  std::shared_ptr<ThumbReaderPool> pool;      // null: the plain form answers 404
  ThumbAddress address;
};

// Takes a reader slot for a lookup that starts at `start` (mod the slot count): the first slot
// from there whose lock is free at once and not poisoned; when every slot is busy or poisoned, it
// waits for the start slot alone, even if another frees first, and gives nothing when that one is
// poisoned. Nothing for an empty pool. `Slot` is Mutex<T> or a test stand-in with its try_lock()
// and lock().
template <class Slot>
auto take_reader_slot(std::vector<std::unique_ptr<Slot>>& slots, std::uint64_t start)
    -> std::optional<typename Slot::Guard> {
  const std::uint64_t n = slots.size();
  if (n == 0) return std::nullopt;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto taken = slots[static_cast<std::size_t>((start + i) % n)]->try_lock();
    if (taken && *taken) return std::move(**taken);
  }
  auto waited = slots[static_cast<std::size_t>(start % n)]->lock();
  if (!waited) return std::nullopt;
  return std::move(*waited);
}

// The stored thumbnail of `id` through the pool: the next start position is taken atomically,
// the slot's lock is held around the one query only. Nothing for no row, a failed query, an empty
// pool or a poisoned start slot that every other slot left no room around.
std::optional<Bytes> lookup_stored_thumb(ThumbReaderPool& pool, std::int64_t id);

// The answer to one thumb request. Blocking (the edited and sprite forms may render, or run
// ffmpeg, and store their result in thumbs.db); run it on the blocking pool. `video` (every member
// set) serves HEIF photos to the edit renderer.
SchemeResponse serve_thumb_request(const ThumbRequest& request, const VideoServices& video);

}  // namespace torvel
