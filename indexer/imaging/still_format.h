// The still-image formats the program reads, one entry per format. Each entry is defined in the one
// file that reads its format (png_format.cpp, psd_reader.cpp, heif_decode.cpp, ...) and listed once,
// in still_format.cpp; the decoders' choice (image_decode.h), the header reader of the scan
// (indexer/metadata/image_header.h), the thumbnail road and its queue ask the entries what a
// format can do instead of naming formats. A file's name reaches an entry through the decoder word
// of its row in media_formats.txt; its bytes through the entry's signature. Static; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "indexer/files/byte_source.h"
#include "indexer/imaging/image_types.h"
#include "library/core/result.h"
#include "library/formats/media_format.h"

namespace torvel {

// An entry names only what its format has; the rest stays at these defaults.
struct StillFormat {
  // The decoder word of media_formats.txt that sends a file here by its name; `signature` for the
  // formats told apart by their bytes alone.
  Decoder decoder = Decoder::None;
  // Whether `head` begins with the format's signature; nullptr for a format that has none (TGA) or
  // that is never told by its bytes here (HEIF, whose brands the container reader knows; camera
  // raw).
  bool (*signature)(std::span<const std::uint8_t> head) = nullptr;
  // Whether a file named for the format is decoded as it whatever its bytes, before any other
  // format's signature is looked at (TGA, PSD). Such a format is never chosen for an encoded blob
  // without a name (a frame, a preview).
  bool by_name = false;
  // The whole file's bytes as 8-bit RGB; nullptr when the format has a road of its own below.
  // Failures carry the decoder's own text, which decode_image_bytes gives the user inside
  // "thumb.image_decode_failed" unless `own_messages`.
  Result<Rgb8Image, ImageError> (*decode)(std::span<const std::uint8_t> bytes) = nullptr;
  // The decoder's failures are the user's texts already (PSD's "thumb.psd_*").
  bool own_messages = false;
  // The most bytes a file of the format may have for the thumbnail road to read it whole.
  std::uint64_t max_file_bytes = kMaxImageFileBytes;
  // The stored pixel size from the header: `head` is the file's first bytes (12 to 32 of them from
  // the header reader), `src` the whole file for a header that runs further. Sets `short_header`
  // when a fixed field lies beyond the bytes of `head`. nullptr when the size is read elsewhere
  // (HEIF's boxes, indexer/metadata).
  std::optional<PixelSize> (*stored_size)(const ByteSource& src, std::span<const std::uint8_t> head,
                                          bool& short_header) = nullptr;
  // The file's embedded preview, upright, decoded at the smallest size reaching `size` (camera
  // raw, through LibRaw, which reads the file itself). The thumbnail road takes its shell image
  // from it.
  Result<Rgb8Image, ImageError> (*preview)(const std::filesystem::path& path, std::uint32_t size) = nullptr;
  // The picture fitted into size x size (0: no limit) from the whole file's bytes by the format's
  // own decoder, upright (HEIF through libheif); the thumbnail and display roads use it in place
  // of `decode`.
  Result<Rgb8Image, ImageError> (*picture)(std::span<const std::uint8_t> bytes, std::uint32_t size) = nullptr;
};

// Every entry, in the order the bytes are tried: the formats read by name first (PSD, then TGA),
// then JPEG, PNG, GIF, BMP and WebP by signature, then HEIF and camera raw.
std::span<const StillFormat* const> still_formats();

// Whether some entry reads the files of decoder word `decoder`.
bool reads_stills(Decoder decoder);

// The entry a file's name alone sends it to: the one format of its decoder word. nullptr for the
// word `signature` (its formats are told by their bytes), for video and for names no entry reads.
const StillFormat* still_format_for_path(const std::filesystem::path& path);

// The format decode_image_bytes reads a file of this name with, told by the first bytes: one read
// by name that the name or its own signature names, else the first whose signature `head` carries
// and that decodes bytes. nullptr when none does.
const StillFormat* still_format_for_file(const std::filesystem::path& path, std::span<const std::uint8_t> head);

// The format of an encoded blob without a name (a frame, a preview), by its signature only: none
// read by name. nullptr when none decodes it.
const StillFormat* still_format_for_blob(std::span<const std::uint8_t> bytes);

// The format whose signature and header rule `head` carries, for the header reader. nullptr when
// none.
const StillFormat* still_format_for_header(std::span<const std::uint8_t> head);

// Whether `b` holds `tag` at `at`.
bool has_bytes_at(std::span<const std::uint8_t> b, std::size_t at, std::string_view tag);

// A stored size of w x h: nothing when a side is 0 or beyond 32 bits.
std::optional<PixelSize> stored_pixel_size(std::uint64_t w, std::uint64_t h);

}  // namespace torvel
