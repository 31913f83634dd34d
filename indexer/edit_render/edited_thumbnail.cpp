// The edited-thumbnail cache (edited_thumbnail.h). The only write is the final statement, so no
// failure leaves a partial row; two requests for the same photo may both render, and the later
// write of the same key wins.
#include "indexer/edit_render/edited_thumbnail.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "indexer/edit/edit.h"
#include "indexer/edit_render/edit_render.h"
#include "indexer/imaging/image_types.h"
#include "indexer/imaging/jpeg_codec.h"
#include "library/db/open.h"
#include "library/db/thumb_blobs.h"
#include "library/thumbnails/thumbnail_sources.h"

namespace torvel {
namespace {

// Serves a photo's edited JPEG from the cache while its key still matches, and renders it
// otherwise. The database row is read first, because its edit text, size and mtime go into the
// key. That one key then serves both the lookup and the store, so a later request with the same
// values finds the row written here.
struct EditedPhoto {
  std::filesystem::path file;
  std::string edit_text;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
};

// An empty optional means there is no row to render for this id, which the caller tells apart from
// a database error.
Result<std::optional<EditedPhoto>> read_edited_photo(const LibraryPaths& paths, std::int64_t id) {
  auto conn = open_library_db_readonly(paths.library_db);
  if (!conn) return Err(conn.error().text());
  auto row = edited_photo_row(*conn, id);
  if (!row) return Err(row.error().text());
  if (!*row) return std::optional<EditedPhoto>();
  EditedPhotoRow& r = **row;
  return EditedPhoto{std::filesystem::path(r.folder_path) / r.filename, std::move(r.edit_text), r.size, r.mtime};
}

}  // namespace

// Edit text {} with size 10 and mtime 5 gives 2|{}|10|5. A '|' inside the text cannot make two
// keys collide, since the two fields after it are plain decimals.
std::string edited_cache_key(std::string_view edit_text, std::int64_t size, std::int64_t mtime) {
  std::string key(kEditedRenderVersion);
  key += '|';
  key += edit_text;
  key += '|';
  key += std::to_string(size);
  key += '|';
  key += std::to_string(mtime);
  return key;
}

Result<std::vector<std::uint8_t>> edited_thumbnail(const LibraryPaths& paths, std::int64_t id,
                                                   const VideoServices& video) {
  auto photo = read_edited_photo(paths, id);
  if (!photo) return Err(std::move(photo.error()));
  if (!*photo) return Err("not edited: " + std::to_string(id));
  const std::string key = edited_cache_key((*photo)->edit_text, (*photo)->size, (*photo)->mtime);

  auto thumbs = open_thumbs_db(paths.thumbs_db);
  if (!thumbs) return Err(thumbs.error().text());
  auto hit = load_edited_blob(*thumbs, id, key);
  if (!hit) return Err(hit.error().text());
  if (*hit) return std::move(**hit);

  // The text is parsed only after a miss, so a hit costs neither parsing nor decoding, and
  // unreadable text fails here before anything is stored.
  auto edit = edit_params_from_json((*photo)->edit_text);
  if (!edit) return Err(std::move(edit.error()));
  auto image = render_edit((*photo)->file, *edit, kEditedThumbnailSize, video);
  if (!image) return Err(image.error().describe());
  auto jpeg = encode_jpeg(*image, kThumbnailJpegQuality);
  if (!jpeg) return Err(jpeg.error().describe());
  if (auto stored = store_edited_blob(*thumbs, id, key, *jpeg); !stored) return Err(stored.error().text());
  return std::move(*jpeg);
}

}  // namespace torvel
