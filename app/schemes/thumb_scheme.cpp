// The thumb scheme's sources by form (thumb_scheme.h).
#include "app/schemes/thumb_scheme.h"

#include "app/schemes/scheme_answers.h"
#include "app/thumbnails/thumbnail_service.h"
#include "indexer/edit_render/edited_thumbnail.h"
#include "indexer/video/video_sprite_store.h"
#include "library/db/thumb_blobs.h"

namespace torvel {

// Turns a parsed thumb address into a response. serve_thumb_request chooses the source by form and
// gathers the bytes in one optional, so a source that yields nothing ends in the same 404. The
// plain form goes through lookup_stored_thumb, which borrows a connection from the shared pool for
// a single query. The cache header is chosen last, from the same form.
std::string_view thumb_cache_control(ThumbForm form) {
  switch (form) {
    case ThumbForm::Edited: return "no-cache";
    case ThumbForm::Preview: return "no-store";
    case ThumbForm::Plain:
    case ThumbForm::Sprite: break;
  }
  return "max-age=31536000, immutable";
}

std::optional<Bytes> lookup_stored_thumb(ThumbReaderPool& pool, std::int64_t id) {
  if (pool.readers.empty()) return std::nullopt;
  // Relaxed order is enough: the counter only spreads the starting slots and publishes no other
  // data. With 8 readers, a lookup that draws 10 starts at slot 2.
  const std::uint64_t start = pool.next.fetch_add(1, std::memory_order_relaxed);
  auto reader = take_reader_slot(pool.readers, start);
  if (!reader) return std::nullopt;
  auto blob = load_thumb_blob(**reader, id);
  if (!blob || !*blob) return std::nullopt;
  return std::move(**blob);
}

SchemeResponse serve_thumb_request(const ThumbRequest& request, const VideoServices& video) {
  const std::int64_t id = request.address.id;
  std::optional<Bytes> jpeg;
  switch (request.address.form) {
    case ThumbForm::Plain:
      if (request.pool) jpeg = lookup_stored_thumb(*request.pool, id);
      break;
    case ThumbForm::Edited:
      if (auto edited = edited_thumbnail(*request.paths, id, video)) jpeg = std::move(*edited);
      break;
    case ThumbForm::Preview: {
      // Holding this share keeps the AppState alive while the builder is used.
      const std::shared_ptr<AppState> app = request.app ? request.app->managed<AppState>() : nullptr;
      if (app && app->thumbnails && app->thumbnails->builder)
        jpeg = video_preview_bytes(*app->thumbnails->builder, id);
      break;
    }
    case ThumbForm::Sprite:
      if (auto sprite = video_sprite_bytes(*request.paths, id)) jpeg = std::move(*sprite);
      break;
  }
  if (!jpeg) return bare_status(404);
  return jpeg_picture(std::move(*jpeg), std::string(thumb_cache_control(request.address.form)));
}

}  // namespace torvel
