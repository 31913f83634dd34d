// Decoding a still picture from its bytes: PNG, GIF, BMP, WebP, JPEG at full size, TGA (chosen by
// the name only, since TGA has no signature) and Photoshop documents (their own reader,
// psd_reader.h). Which format reads the bytes is asked of the table of still formats
// (still_format.h), whose entries hold each format's decoder; the format is taken from the name's
// row in media_formats.txt and the bytes' signature, never guessed loosely, and every decode is
// bounded by the allocation limit of image_types.h. Re-entrant; no shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "indexer/imaging/image_types.h"
#include "library/core/result.h"

namespace torvel {

// The extension of a path's file name, ASCII lower-cased: the text after the last dot; empty when the
// name has no dot, when its only dot is its first character, when the name is "..", or when the
// extension is not valid UTF-8. Pure.
std::string lowercase_extension(const std::filesystem::path& path);

// Decodes the bytes of a file into 8-bit RGB. Only the extension of `path` is used, through the
// decoder the table of media formats names for it: "psd", or bytes beginning "8BPS", go to the
// Photoshop reader (its "thumb.psd_*" errors); "tga" forces TGA; anything else is decoded by its
// signature (PNG, GIF first frame, BMP, WebP). Alpha is dropped (not composited), grey fills all
// three channels, wider samples are scaled to 8 bits. A decoder failure is
// "thumb.image_decode_failed" (translated in the process locale) with the decoder's text as cause.
Result<Rgb8Image, ImageError> decode_image_bytes(std::span<const std::uint8_t> bytes,
                                                 const std::filesystem::path& path);

// The most bytes a file may have for the thumbnail road to read it whole and decode it, told as
// decode_image_bytes chooses the decoder: kMaxPsdFileBytes for a name ending in "psd" or a `head`
// beginning "8BPS", kMaxImageFileBytes otherwise. `head` is the file's first bytes (4 are enough).
std::uint64_t image_file_size_limit(const std::filesystem::path& path, std::span<const std::uint8_t> head);

// Whether decode_image_bytes picks the decoder of the path by its name (TGA and Photoshop
// documents), so that decode_by_signature cannot stand in for it. Pure.
bool decodes_by_name(const std::filesystem::path& path);

// The decoder road of decode_image_bytes without a name: the format by signature only (no TGA, no
// Photoshop), for frames and encoded blobs. A failure carries the decoder's own text, except a PNG,
// GIF or BMP whose header states more than the decoders may allocate: "image.too_large_to_decode"
// (translated).
Result<Rgb8Image, ImageError> decode_by_signature(std::span<const std::uint8_t> bytes);

}  // namespace torvel
