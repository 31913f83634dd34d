// The metadata of ISO base media files (HEIF, CR3, MP4, MOV, 3GP), read through the box reader of
// indexer/bmff, and of Matroska and WebM files. Internal to the metadata module.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "indexer/files/byte_source.h"
#include "indexer/metadata/container_parser.h"
#include "indexer/metadata/jpeg_metadata.h"

namespace torvel {

// The size of the primary image of a HEIF file as it is shown: its spatial extent (ispe), cropped
// by its clean aperture (clap) and turned by its rotation (irot), in the order its properties list
// them. Without a primary item or its extent, the first extent of the file.
std::optional<PixelSize> heif_primary_size(const ByteSource& src);
// The track information of a movie (moov).
Result<TrackInfo> bmff_track_info(const ByteSource& src);

// The track information of a Matroska or WebM file.
Result<TrackInfo> matroska_track_info(const ByteSource& src);

}  // namespace torvel
