// The kind of container a file's first bytes announce, told by signature alone: the photo
// containers whose EXIF block the EXIF reader finds (and whose signatures the JPEG, PNG and WebP
// entries of the still formats ask here), and the movie containers whose tracks the metadata
// reads. Pure; reads nothing but the given bytes.
#pragma once

#include <cstdint>
#include <span>

namespace torvel {

enum class ContainerKind : std::uint8_t {
  Unknown,
  Jpeg,
  Tiff,  // TIFF and the TIFF-based raws (CR2, NEF, ARW, DNG, ORF, RW2)
  Png,
  WebP,
  Heif,  // ISO base media with a still-image brand (heic, heix, mif1, avif, ...)
  Cr3,   // ISO base media with brand "crx "
  Raf,
  IsoMedia,  // MP4, MOV, 3GP, M4V
  Matroska,  // Matroska and WebM
  Avi,       // RIFF AVI
};

// The container told by signature from the first bytes (12 are enough for every kind).
ContainerKind detect_container(std::span<const std::uint8_t> head);

}  // namespace torvel
