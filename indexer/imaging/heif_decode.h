// HEIF and HEIC stills: the one decoder of the thumbnail road, the media scheme's display JPEG,
// print and export. libheif decodes the coded pictures. A primary image that is a grid of HEVC
// tiles, as phones write their photos, is decoded tile by tile side by side on the task pool
// (libheif reaches only whole images, so each tile is handed to it as a one-image file of its own)
// and pasted, cropped and turned here; any other image is decoded whole by libheif. The
// container's transformations (rotation, mirroring) are applied, as a viewer shows the image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "indexer/imaging/image_types.h"
#include "library/core/result.h"

namespace torvel {

// Whether the path names a HEIF file by its extension (heic, heif; ASCII case ignored): the
// decoder word "heif" of its row in media_formats.txt.
bool is_heif_path(const std::filesystem::path& path);

enum class HeifPicture {
  Primary,    // the main (possibly tiled) image
  Thumbnail,  // its first embedded thumbnail; the main image when it has none
  // The first embedded thumbnail whose long edge reaches the size asked for (a 256-px thumbnail of
  // a phone's photo from its 320 x 240 preview, as vipsthumbnail makes it); else the main image.
  Fitting,
};

// The file's picture fitted into size x size (0: no limit; never enlarged). The file is read
// whole into memory first (it is at most kMaxImageFileBytes). Fails with the system's text, with
// libheif's message, or with a text naming what is wrong with a grid.
Result<Rgb8Image, ImageError> decode_heif(const std::filesystem::path& path, HeifPicture picture,
                                          std::uint32_t size);

// The same from the file's bytes.
Result<Rgb8Image, ImageError> decode_heif_bytes(std::span<const std::uint8_t> file, HeifPicture picture,
                                                std::uint32_t size);

// The tile road alone: the primary image of `file` when it is a grid of HEVC tiles that the road
// decodes (no clap, no alpha or depth, no transformation on a tile), at full size; nothing when it
// is not, and libheif is left to decode it whole. Fails when the grid contradicts its own
// description: another number of tiles than rows x columns, tiles of different sizes, tiles that
// do not cover the output size or lie wholly outside it, or a tile that decodes to another size.
std::optional<Result<Rgb8Image, ImageError>> decode_heif_grid(std::span<const std::uint8_t> file);

}  // namespace torvel
