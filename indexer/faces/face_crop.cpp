/*
 * Produces a small square JPEG of one face, reusing a stored one while the photo and the face box
 * are unchanged. render_face_crop reads the face's source from the library database, builds a key
 * from it and asks the thumbs database for a crop under that key. On a miss it has the given
 * renderer make a preview, decodes that, copies out the square chosen by face_crop_square, then
 * encodes and stores the result. Since the box is in fractions, the same box fits a preview of any
 * size.
 */
#include "indexer/faces/face_crop.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "indexer/imaging/image_decode.h"
#include "indexer/imaging/thumbnail_image.h"
#include "indexer/thumbnails/thumbnail_render.h"
#include "library/db/open.h"
#include "library/faces/face_crop_store.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

std::uint32_t round_u32(float v) {
  if (!(v > 0)) return 0;  // negative and NaN
  // The limit is the largest float below 2^32; anything above it would not fit the cast.
  if (v > 4294967040.0f) return 4294967295u;
  return static_cast<std::uint32_t>(std::round(v));
}

// Rounds to a pixel position within 0..limit, with NaN going to 0. The limit is compared as a
// float so that the cast sees only values in range.
std::uint32_t edge(float at, std::uint32_t limit) {
  const float r = std::round(at);
  if (!(r > 0)) return 0;
  if (r >= static_cast<float>(limit)) return limit;
  return static_cast<std::uint32_t>(r);
}

}  // namespace

FacePreviewRenderer face_preview_renderer(const VideoServices& video) {
  return [&video](const std::filesystem::path& path, std::uint32_t max) {
    return render_preview_jpeg(path, max, video);
  };
}

std::uint32_t bounded_crop_extent(std::uint32_t a, std::uint32_t b) { return a == 0 ? 1 : std::min(a, b); }

std::string face_crop_source_key(const std::string& folder, const std::string& file, std::int64_t size,
                                 std::int64_t mtime_ns, const float box[4]) {
  // The leading tag is part of the key, so changing it makes earlier crops stop matching. That is
  // needed whenever the cutting rules change.
  std::string key = "crop1|" + folder + "|" + file + "|" + std::to_string(size) + "|" + std::to_string(mtime_ns);
  for (int i = 0; i < 4; ++i) {
    std::uint32_t bits = 0;
    // Copying the bits keeps the key exact, where rounded decimals could merge two nearby boxes:
    // 0.5 becomes 3f000000.
    std::memcpy(&bits, &box[i], 4);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", bits);
    key += '|';
    key += hex;
  }
  return key;
}

// For a 1024 x 768 preview and the box 0.4, 0.3, 0.1, 0.2 the extents are 102.4 and 153.6, so side
// is 1.35 * 153.6 = 207, left is 460.8 - 103.5 = 357 and top is 307.2 - 103.5 = 204. Near a border
// the square slides inwards and keeps its side.
CropSquare face_crop_square(const float box[4], std::uint32_t width, std::uint32_t height) {
  const float wide = box[2] * static_cast<float>(width);
  const float tall = box[3] * static_cast<float>(height);
  // A NaN extent gives way to the other one; if both are NaN, the side ends up as 1.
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
  auto source = load_face_crop_source(*conn, face_id);
  if (!source) return Err(source.error().text());
  if (!*source) return Err(translate_message(current_locale(), "indexer.face_missing"));
  // Lets go of the library connection before the slow rendering. source has to stay, because
  // folder, file and box point into it.
  conn = {};
  const std::string& folder = (*source)->folder;
  const std::string& file = (*source)->file;
  const float* box = (*source)->box;
  const std::string key = face_crop_source_key(folder, file, (*source)->size, (*source)->mtime_ns, box);

  auto thumbs = open_thumbs_db(paths.thumbs_db);
  if (!thumbs) return Err(thumbs.error().text());
  auto cached = load_face_thumb(*thumbs, face_id, key);
  if (!cached) return Err(cached.error().text());
  if (*cached) return std::move(**cached);
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += file;
  // Checked only after a cache miss, so a stored crop is returned even without a renderer.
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
    // Rows are copied one by one because the preview is wider than the square in general; top +
    // side and left + side stay within the picture.
    const std::uint8_t* from =
        picture->pixels.data() + ((static_cast<std::size_t>(sq.top) + y) * picture->width + sq.left) * 3;
    std::memcpy(square.pixels.data() + static_cast<std::size_t>(y) * sq.side * 3, from,
                static_cast<std::size_t>(sq.side) * 3);
  }
  auto thumb = finish_thumbnail(std::move(square), 1);
  if (!thumb) return Err(thumb.error().text);
  // Stores before the move below empties the JPEG. A failed store fails the whole call, although
  // the crop was made.
  if (auto stored = store_face_thumb(*thumbs, face_id, key, thumb->jpeg); !stored) {
    return Err(stored.error().text());
  }
  return std::move(thumb->jpeg);
}

}  // namespace torvel
