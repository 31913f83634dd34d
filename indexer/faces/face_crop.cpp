#include "indexer/faces/face_crop.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "indexer/imaging/image_decode.h"
#include "indexer/imaging/thumbnail_image.h"
#include "indexer/thumbnails/thumbnail_render.h"
#include "library/db/face_scan_sql.h"
#include "library/db/file_version_sql.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

std::uint32_t round_u32(float v) {
  if (!(v > 0)) return 0;  // negative and NaN
  if (v > 4294967040.0f) return 4294967295u;
  return static_cast<std::uint32_t>(std::round(v));
}

std::uint32_t edge(float at, std::uint32_t limit) {
  const float r = std::round(at);
  if (!(r > 0)) return 0;
  if (r >= static_cast<float>(limit)) return limit;
  return static_cast<std::uint32_t>(r);
}

}  // namespace

FacePreviewRenderer face_preview_renderer(const VideoHooks& video) {
  return [&video](const std::filesystem::path& path, std::uint32_t max) {
    return render_preview_jpeg(path, max, video);
  };
}

std::uint32_t bounded_crop_extent(std::uint32_t a, std::uint32_t b) { return a == 0 ? 1 : std::min(a, b); }

std::string face_crop_source_key(const std::string& folder, const std::string& file, std::int64_t size,
                                 std::int64_t mtime_ns, const float box[4]) {
  std::string key = "crop1|" + folder + "|" + file + "|" + std::to_string(size) + "|" + std::to_string(mtime_ns);
  for (int i = 0; i < 4; ++i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &box[i], 4);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", bits);
    key += '|';
    key += hex;
  }
  return key;
}

CropSquare face_crop_square(const float box[4], std::uint32_t width, std::uint32_t height) {
  const float wide = box[2] * static_cast<float>(width);
  const float tall = box[3] * static_cast<float>(height);
  const float longer = std::isnan(wide) ? tall : std::isnan(tall) ? wide : std::max(wide, tall);
  const std::uint32_t side = bounded_crop_extent(round_u32(1.35f * longer), std::max(1u, std::min(width, height)));
  const float half = static_cast<float>(side) * 0.5f;
  return {edge((box[0] + box[2] * 0.5f) * static_cast<float>(width) - half, width - side),
          edge((box[1] + box[3] * 0.5f) * static_cast<float>(height) - half, height - side), side};
}

Result<std::vector<std::uint8_t>> render_face_crop(const LibraryPaths& paths, std::int64_t face_id,
                                                   const FacePreviewRenderer& preview) {
  auto conn = open_library_db_readonly(paths.library_db);
  if (!conn) return Err(conn.error().text());
  auto stmt = conn->prepare("SELECT fd.path,m.filename,m.size," TORVEL_FILE_VERSION_SQL
                            ",f.x,f.y,f.w,f.h FROM face f"
                            " JOIN media m ON m.id=f.media_id JOIN folder fd ON fd.id=m.folder_id" +
                            current_face_scan_join("s") + " WHERE f.id=?1 AND fd.managed=1");
  if (!stmt) return Err(stmt.error().text());
  if (auto b = stmt->bind_int64(1, face_id); !b) return Err(b.error().text());
  auto row = stmt->step();
  if (!row) return Err(row.error().text());
  if (!*row) return Err(translate_message(current_locale(), "indexer.face_missing"));
  auto folder = stmt->column_text(0);
  auto file = stmt->column_text(1);
  auto size = stmt->column_int64(2);
  auto mtime = stmt->column_int64(3);
  if (!folder) return Err(folder.error().text());
  if (!file) return Err(file.error().text());
  if (!size) return Err(size.error().text());
  if (!mtime) return Err(mtime.error().text());
  float box[4];
  for (int i = 0; i < 4; ++i) {
    auto v = stmt->column_double(4 + i);
    if (!v) return Err(v.error().text());
    box[i] = static_cast<float>(*v);
  }
  stmt = {};
  conn = {};
  const std::string key = face_crop_source_key(*folder, *file, *size, *mtime, box);

  auto thumbs = open_thumbs_db(paths.thumbs_db);
  if (!thumbs) return Err(thumbs.error().text());
  {
    auto cached = thumbs->prepare("SELECT data FROM face_thumb WHERE face_id=?1 AND source_key=?2");
    if (!cached) return Err(cached.error().text());
    if (auto b = cached->bind_int64(1, face_id); !b) return Err(b.error().text());
    if (auto b = cached->bind_text(2, key); !b) return Err(b.error().text());
    auto hit = cached->step();
    if (!hit) return Err(hit.error().text());
    if (*hit) {
      auto data = cached->column_blob(0);
      if (!data) return Err(data.error().text());
      return std::move(*data);
    }
  }
  std::string path = *folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += *file;
  if (!preview) return Err(std::string("no preview renderer"));
  auto jpeg = preview(path, 1024);
  if (!jpeg) return Err(jpeg.error().text);
  auto picture = decode_by_signature(*jpeg);
  if (!picture) return Err(picture.error().describe());
  const CropSquare sq = face_crop_square(box, picture->width, picture->height);
  Rgb8Image square;
  square.width = square.height = sq.side;
  square.pixels.resize(static_cast<std::size_t>(sq.side) * sq.side * 3);
  for (std::uint32_t y = 0; y < sq.side; ++y) {
    const std::uint8_t* from =
        picture->pixels.data() + ((static_cast<std::size_t>(sq.top) + y) * picture->width + sq.left) * 3;
    std::memcpy(square.pixels.data() + static_cast<std::size_t>(y) * sq.side * 3, from,
                static_cast<std::size_t>(sq.side) * 3);
  }
  auto thumb = finish_thumbnail(std::move(square), 1);
  if (!thumb) return Err(thumb.error().text);
  auto store = thumbs->prepare("INSERT OR REPLACE INTO face_thumb(face_id,source_key,data) VALUES(?1,?2,?3)");
  if (!store) return Err(store.error().text());
  if (auto b = store->bind_int64(1, face_id); !b) return Err(b.error().text());
  if (auto b = store->bind_text(2, key); !b) return Err(b.error().text());
  if (auto b = store->bind_blob(3, thumb->jpeg); !b) return Err(b.error().text());
  if (auto done = store->run(); !done) return Err(done.error().text());
  return std::move(thumb->jpeg);
}

}  // namespace torvel
