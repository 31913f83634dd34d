// The HEIF decoder: libheif for coded pictures, the tile road for grids of HEVC tiles; and
// HEIF's still-format entry, whose picture is the thumbnail road's.
//
// libheif 1.15 decodes a grid's tiles one after the other on the calling thread (or on threads of
// its own), then converts the pasted picture to RGB on one thread; and it reaches no tile by its
// id, only top-level images. The tile road reads the grid from the item table itself, hands every
// tile to libheif as a one-image file (the tile's coded bytes with its own decoder configuration
// and size, and the grid's colour description, since that is what libheif converts the whole grid
// by), and has the tiles decoded to RGB side by side on the oneTBB pool, each pasted straight into
// the picture. The grid's rotation and mirroring are applied afterwards, in the order the file
// lists them, as libheif applies them.
#include "indexer/imaging/heif_decode.h"

#include <libheif/heif.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "indexer/bmff/heif_item_table.h"
#include "indexer/bmff/heif_single_image.h"
#include "indexer/files/bounded_read.h"
#include "indexer/imaging/exif_orientation.h"
#include "indexer/imaging/pixel_buffer.h"
#include "indexer/imaging/resize.h"
#include "indexer/imaging/still_format.h"

namespace torvel {

namespace {

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(const heif_image* i) const { heif_image_release(i); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<const heif_image, ImageRelease>;

std::string heif_text(const heif_error& error) {
  return error.message != nullptr && *error.message != '\0' ? std::string(error.message)
                                                            : std::string("HEIF decode failed");
}

// A libheif context over `file`, which must outlive it; `threads` as
// heif_context_set_max_decoding_threads (libheif's own choice when negative).
Result<Context, ImageError> open_context(std::span<const std::uint8_t> file, int threads) {
  Context context(heif_context_alloc());
  if (!context) return Err(ImageError("HEIF decoder unavailable"));
  if (threads >= 0) heif_context_set_max_decoding_threads(context.get(), threads);
  if (heif_error e = heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr);
      e.code != heif_error_Ok) {
    return Err(ImageError(heif_text(e)));
  }
  return context;
}

Result<Handle, ImageError> primary_handle(heif_context* context) {
  heif_image_handle* raw = nullptr;
  if (heif_error e = heif_context_get_primary_image_handle(context, &raw); e.code != heif_error_Ok) {
    return Err(ImageError(heif_text(e)));
  }
  return Handle(raw);
}

// `handle` decoded by libheif as interleaved 8-bit RGB.
Result<Image, ImageError> decode_rgb(heif_image_handle* handle) {
  heif_image* raw = nullptr;
  if (heif_error e = heif_decode_image(handle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
      e.code != heif_error_Ok) {
    return Err(ImageError(heif_text(e)));
  }
  return Image(raw);
}

struct Plane {
  const std::uint8_t* data = nullptr;
  int stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Result<Plane, ImageError> rgb_plane(const heif_image* image) {
  Plane p;
  p.data = heif_image_get_plane_readonly(image, heif_channel_interleaved, &p.stride);
  const int width = heif_image_get_width(image, heif_channel_interleaved);
  const int height = heif_image_get_height(image, heif_channel_interleaved);
  if (p.data == nullptr || width <= 0 || height <= 0 || p.stride < width * 3) {
    return Err(ImageError("HEIF image has no RGB plane"));
  }
  p.width = static_cast<std::uint32_t>(width);
  p.height = static_cast<std::uint32_t>(height);
  return p;
}

// Copies the rows [0, rows) and columns [0, columns) of `plane` to (x, y) of `out`.
void paste(const Plane& plane, std::uint32_t rows, std::uint32_t columns, Rgb8Image& out, std::uint32_t x,
           std::uint32_t y) {
  for (std::uint32_t row = 0; row < rows; ++row) {
    std::memcpy(out.pixels.data() + (std::size_t{y + row} * out.width + x) * 3,
                plane.data + static_cast<std::size_t>(row) * plane.stride, std::size_t{columns} * 3);
  }
}

Result<Rgb8Image, ImageError> whole_picture(heif_image_handle* handle) {
  const std::uint64_t w = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_width(handle)));
  const std::uint64_t h = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_height(handle)));
  if (w == 0 || h == 0) return Err(ImageError("HEIF image has no size"));
  if (w * h * 3 > kDecodeAllocationLimit) return Err(ImageError("HEIF image is too large"));
  auto image = decode_rgb(handle);
  if (!image) return Err(image.error());
  auto plane = rgb_plane(image->get());
  if (!plane) return Err(plane.error());
  Rgb8Image rgb{plane->width, plane->height, pixel_buffer(std::size_t{plane->width} * plane->height * 3)};
  paste(*plane, plane->height, plane->width, rgb, 0, 0);
  return rgb;
}

bool is_type(const FourCc& t, const char* type) { return std::memcmp(t.data(), type, 4) == 0; }

std::string item_text(std::uint32_t id) { return "HEIF grid tile " + std::to_string(id); }

// The 32-bit width and height of an ispe box; 0 x 0 when it cannot be read.
std::array<std::uint32_t, 2> ispe_size(const MemorySource& src, const Box& ispe) {
  std::array<std::uint8_t, 12> b;
  if (!src.read(ispe.payload, b)) return {0, 0};
  return {load_be32(b.data() + 4), load_be32(b.data() + 8)};
}

std::span<const std::uint8_t> box_bytes(std::span<const std::uint8_t> file, const Box& box) {
  return file.subspan(static_cast<std::size_t>(box.start), static_cast<std::size_t>(box.end - box.start));
}

// The grid item's turns as EXIF orientations, in the order its properties list them; nothing when
// it has a property the tile road does not apply (a crop, or an essential one it does not know).
std::optional<std::vector<std::uint16_t>> grid_turns(const MemorySource& src, const HeifItemTable& table,
                                                     const HeifItem& grid) {
  std::vector<std::uint16_t> turns;
  for (const HeifPropertyLink& link : grid.properties) {
    if (link.index == 0 || link.index > table.properties.size()) {
      if (link.essential) return std::nullopt;
      continue;
    }
    const Box& p = table.properties[link.index - 1];
    std::array<std::uint8_t, 1> value;
    if (p.is("irot")) {
      if (!src.read(p.payload, value)) return std::nullopt;
      // Quarter turns anticlockwise.
      static constexpr std::uint16_t kTurn[] = {1, 8, 3, 6};
      turns.push_back(kTurn[value[0] & 3]);
    } else if (p.is("imir")) {
      if (!src.read(p.payload, value)) return std::nullopt;
      // libheif's reading of the axis: 0 mirrors top to bottom, 1 left to right.
      turns.push_back((value[0] & 1) == 0 ? 4 : 2);
    } else if (p.is("clap") || (link.essential && !p.is("ispe") && !p.is("colr") && !p.is("pixi"))) {
      return std::nullopt;
    }
  }
  return turns;
}

// A tile as libheif will decode it: its one-image file.
struct Tile {
  std::vector<std::uint8_t> file;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

}  // namespace

std::optional<Result<Rgb8Image, ImageError>> decode_heif_grid(std::span<const std::uint8_t> file) {
  const MemorySource src(file);
  const std::optional<HeifItemTable> table = read_heif_item_table(src);
  if (!table) return std::nullopt;
  const HeifItem* grid_item = table->item(table->primary);
  if (grid_item == nullptr || !is_type(grid_item->type, "grid")) return std::nullopt;
  if (!table->references_to(grid_item->id, "auxl").empty()) return std::nullopt;
  const std::optional<std::vector<std::uint16_t>> turns = grid_turns(src, *table, *grid_item);
  if (!turns) return std::nullopt;

  auto grid = read_heif_grid(src, *table, grid_item->id);
  if (!grid) return Err(ImageError(grid.error()));
  // The colour description libheif converts the whole grid by: the grid's own (nclx and ICC boxes
  // alike), else each tile's.
  std::vector<HeifPropertyBytes> grid_colours;
  for (const HeifPropertyLink& link : grid_item->properties) {
    if (link.index >= 1 && link.index <= table->properties.size() && table->properties[link.index - 1].is("colr"))
      grid_colours.push_back({box_bytes(file, table->properties[link.index - 1]), false});
  }

  // Every tile an HEVC image with its decoder configuration and size, and all of one size.
  std::uint32_t tile_w = 0, tile_h = 0;
  std::vector<const HeifItem*> items;
  for (const std::uint32_t id : grid->tiles) {
    const HeifItem* tile = table->item(id);
    if (tile == nullptr) return Err(ImageError(item_text(id) + " is missing"));
    if (!is_type(tile->type, "hvc1")) return std::nullopt;
    for (const char* turn : {"irot", "imir", "clap"})
      if (table->property(*tile, turn)) return std::nullopt;
    const std::optional<Box> ispe = table->property(*tile, "ispe");
    const std::array<std::uint32_t, 2> size = ispe ? ispe_size(src, *ispe) : std::array<std::uint32_t, 2>{0, 0};
    if (!table->property(*tile, "hvcC") || size[0] == 0 || size[1] == 0)
      return Err(ImageError(item_text(id) + " has no decoder configuration or size"));
    if (items.empty()) {
      tile_w = size[0];
      tile_h = size[1];
    } else if (size[0] != tile_w || size[1] != tile_h) {
      return Err(ImageError("HEIF grid tiles differ in size"));
    }
    items.push_back(tile);
  }
  const std::uint64_t cover_w = std::uint64_t{tile_w} * grid->columns,
                      cover_h = std::uint64_t{tile_h} * grid->rows;
  if (cover_w < grid->width || cover_h < grid->height)
    return Err(ImageError("HEIF grid tiles do not cover its size"));
  if (cover_w - tile_w >= grid->width || cover_h - tile_h >= grid->height)
    return Err(ImageError("HEIF grid has tiles outside its size"));
  if (std::uint64_t{grid->width} * grid->height * 3 > kDecodeAllocationLimit)
    return Err(ImageError("HEIF image is too large"));

  std::vector<Tile> tiles(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const HeifItem& item = *items[i];
    auto coded = heif_item_bytes(src, *table, item, file.size());
    if (!coded) return Err(ImageError(coded.error()));
    std::vector<HeifPropertyBytes> properties;
    for (const HeifPropertyLink& link : item.properties) {
      if (link.index == 0 || link.index > table->properties.size()) continue;
      const Box& p = table->properties[link.index - 1];
      if (!p.is("colr") || grid_colours.empty()) properties.push_back({box_bytes(file, p), link.essential});
    }
    properties.insert(properties.end(), grid_colours.begin(), grid_colours.end());
    tiles[i].file = write_single_image_heif(item.type, properties, *coded);
    tiles[i].x = static_cast<std::uint32_t>(i % grid->columns) * tile_w;
    tiles[i].y = static_cast<std::uint32_t>(i / grid->columns) * tile_h;
  }

  Rgb8Image out{grid->width, grid->height, pixel_buffer(std::size_t{grid->width} * grid->height * 3)};
  std::mutex failure_mutex;
  std::optional<ImageError> failure;
  std::atomic<bool> failed{false};
  const auto fail = [&](ImageError error) {
    std::lock_guard lock(failure_mutex);
    if (!failure) failure = std::move(error);
    failed = true;
  };
  tbb::parallel_for(std::size_t{0}, tiles.size(), [&](std::size_t i) {
    if (failed) return;
    try {
      const Tile& tile = tiles[i];
      auto context = open_context(tile.file, 0);
      if (!context) return fail(ImageError(item_text(items[i]->id) + ": " + context.error().text));
      auto handle = primary_handle(context->get());
      if (!handle) return fail(ImageError(item_text(items[i]->id) + ": " + handle.error().text));
      auto image = decode_rgb(handle->get());
      if (!image) return fail(ImageError(item_text(items[i]->id) + ": " + image.error().text));
      auto plane = rgb_plane(image->get());
      if (!plane) return fail(plane.error());
      if (plane->width != tile_w || plane->height != tile_h) {
        return fail(ImageError(item_text(items[i]->id) + " decodes to " + std::to_string(plane->width) + " x " +
                               std::to_string(plane->height) + ", not " + std::to_string(tile_w) + " x " +
                               std::to_string(tile_h)));
      }
      paste(*plane, std::min(tile_h, out.height - tile.y), std::min(tile_w, out.width - tile.x), out, tile.x,
            tile.y);
    } catch (const std::bad_alloc&) {
      fail(ImageError("HEIF grid tile: out of memory"));
    }
  });
  if (failure) return Err(std::move(*failure));
  for (const std::uint16_t turn : *turns) out = apply_exif_orientation(std::move(out), turn);
  return out;
}

Result<Rgb8Image, ImageError> decode_heif_bytes(std::span<const std::uint8_t> file, HeifPicture picture,
                                                std::uint32_t size) {
  auto context = open_context(file, -1);
  if (!context) return Err(context.error());
  auto handle = primary_handle(context->get());
  if (!handle) return Err(handle.error());
  bool primary = true;
  if (picture != HeifPicture::Primary) {
    const int count = heif_image_handle_get_number_of_thumbnails(handle->get());
    std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(0, count)));
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(handle->get(), ids.data(), count);
    for (int i = 0; i < listed; ++i) {
      heif_image_handle* raw = nullptr;
      if (heif_image_handle_get_thumbnail(handle->get(), ids[static_cast<std::size_t>(i)], &raw).code !=
          heif_error_Ok) {
        continue;
      }
      Handle thumbnail(raw);
      const int long_edge =
          std::max(heif_image_handle_get_width(thumbnail.get()), heif_image_handle_get_height(thumbnail.get()));
      if (picture == HeifPicture::Thumbnail ||
          (size != 0 && long_edge >= 0 && static_cast<std::uint32_t>(long_edge) >= size)) {
        *handle = std::move(thumbnail);
        primary = false;
        break;
      }
    }
  }
  Result<Rgb8Image, ImageError> image = Err(ImageError());
  std::optional<Result<Rgb8Image, ImageError>> tiled;
  if (primary) tiled = decode_heif_grid(file);
  image = tiled ? std::move(*tiled) : whole_picture(handle->get());
  if (!image || size == 0) return image;
  return resize_to_fit(std::move(*image), size);
}

Result<Rgb8Image, ImageError> decode_heif(const std::filesystem::path& path, HeifPicture picture,
                                          std::uint32_t size) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return Err(ImageError(file.error().text()));
  auto length = file->size();
  if (!length) return Err(ImageError(length.error().text()));
  if (*length > kMaxImageFileBytes) {
    return Err(ImageError("image file too large to decode: " + std::to_string(*length) + " bytes, at most " +
                          std::to_string(kMaxImageFileBytes) + " for its format"));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*length));
  auto read = file->read_at(0, bytes);
  if (!read) return Err(ImageError(read.error().text()));
  bytes.resize(*read);
  return decode_heif_bytes(bytes, picture, size);
}

bool is_heif_path(const std::filesystem::path& path) { return decoder_for_path(path) == Decoder::Heif; }

namespace {

// The smallest picture of the file that fills the box (its main image, or an embedded thumbnail
// large enough), then, when that fails, its embedded thumbnail (the main image when it has none).
Result<Rgb8Image, ImageError> heif_picture(std::span<const std::uint8_t> bytes, std::uint32_t size) {
  auto first = decode_heif_bytes(bytes, HeifPicture::Fitting, size);
  if (first) return first;
  return decode_heif_bytes(bytes, HeifPicture::Thumbnail, size);
}

}  // namespace

// Its size is read from its boxes by the header reader (indexer/metadata), not here.
extern const StillFormat kHeifFormat{
    .decoder = Decoder::Heif,
    .picture = heif_picture,
};

}  // namespace torvel
