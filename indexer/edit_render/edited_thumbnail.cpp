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

namespace torvel {
namespace {

constexpr const char* kEditedPhoto =
    "SELECT f.path, m.filename, m.edit, m.size, m.mtime FROM media m\n"
    "JOIN folder f ON f.id = m.folder_id WHERE m.id = ?1 AND m.edit IS NOT NULL";

struct EditedPhoto {
  std::filesystem::path file;
  std::string edit_text;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
};

Result<std::optional<EditedPhoto>> read_edited_photo(const LibraryPaths& paths, std::int64_t id) {
  auto conn = open_library_db_readonly(paths.library_db);
  if (!conn) return Err(conn.error().text());
  auto stmt = conn->prepare(kEditedPhoto);
  if (!stmt) return Err(stmt.error().text());
  if (auto bound = stmt->bind_int64(1, id); !bound) return Err(bound.error().text());
  auto row = stmt->step();
  if (!row) return Err(row.error().text());
  if (!*row) return std::optional<EditedPhoto>();
  auto folder = stmt->column_text(0);
  if (!folder) return Err(folder.error().text());
  auto filename = stmt->column_text(1);
  if (!filename) return Err(filename.error().text());
  auto edit = stmt->column_text(2);
  if (!edit) return Err(edit.error().text());
  auto size = stmt->column_int64(3);
  if (!size) return Err(size.error().text());
  auto mtime = stmt->column_int64(4);
  if (!mtime) return Err(mtime.error().text());
  return EditedPhoto{std::filesystem::path(*folder) / *filename, std::move(*edit), *size, *mtime};
}

Result<std::optional<std::vector<std::uint8_t>>> cached(Connection& thumbs, std::int64_t id,
                                                        const std::string& key) {
  auto stmt = thumbs.prepare_cached("SELECT data FROM edited WHERE media_id = ?1 AND key = ?2");
  if (!stmt) return Err(stmt.error().text());
  if (auto bound = stmt->bind_int64(1, id); !bound) return Err(bound.error().text());
  if (auto bound = stmt->bind_text(2, key); !bound) return Err(bound.error().text());
  auto row = stmt->step();
  if (!row) return Err(row.error().text());
  if (!*row) return std::optional<std::vector<std::uint8_t>>();
  auto data = stmt->column_blob(0);
  if (!data) return Err(data.error().text());
  return std::optional<std::vector<std::uint8_t>>(std::move(*data));
}

Status<> store(Connection& thumbs, std::int64_t id, const std::string& key,
               const std::vector<std::uint8_t>& jpeg) {
  auto stmt = thumbs.prepare_cached("INSERT OR REPLACE INTO edited (media_id, key, data) VALUES (?1, ?2, ?3)");
  if (!stmt) return Err(stmt.error().text());
  if (auto bound = stmt->bind_int64(1, id); !bound) return Err(bound.error().text());
  if (auto bound = stmt->bind_text(2, key); !bound) return Err(bound.error().text());
  if (auto bound = stmt->bind_blob(3, jpeg); !bound) return Err(bound.error().text());
  if (auto ran = stmt->run(); !ran) return Err(ran.error().text());
  return Ok();
}

}  // namespace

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
                                                   const VideoHooks& video) {
  auto photo = read_edited_photo(paths, id);
  if (!photo) return Err(std::move(photo.error()));
  if (!*photo) return Err("not edited: " + std::to_string(id));
  const std::string key = edited_cache_key((*photo)->edit_text, (*photo)->size, (*photo)->mtime);

  auto thumbs = open_thumbs_db(paths.thumbs_db);
  if (!thumbs) return Err(thumbs.error().text());
  auto hit = cached(*thumbs, id, key);
  if (!hit) return Err(std::move(hit.error()));
  if (*hit) return std::move(**hit);

  auto edit = edit_params_from_json((*photo)->edit_text);
  if (!edit) return Err(std::move(edit.error()));
  auto image = render_edit((*photo)->file, *edit, kEditedThumbnailSize, video);
  if (!image) return Err(image.error().describe());
  auto jpeg = encode_jpeg(*image, kThumbnailJpegQuality);
  if (!jpeg) return Err(jpeg.error().describe());
  if (auto stored = store(*thumbs, id, key, *jpeg); !stored) return Err(std::move(stored.error()));
  return std::move(*jpeg);
}

}  // namespace torvel
