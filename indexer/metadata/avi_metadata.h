// The track information of AVI files (RIFF "AVI "), read from the header list: the picture size
// of the first video stream and the length of the clip. Internal to the metadata module.
#pragma once

#include "indexer/files/byte_source.h"
#include "indexer/metadata/container_parser.h"

namespace torvel {

// Walks the chunks of the "hdrl" list only (never the "movi" data). Width and height come from the
// first video stream's format (BITMAPINFOHEADER), else from the main header; the duration from
// that stream's length, scale and rate, else from the main header's frames and frame time.
// Errors: "unsupported container" for a file that is not RIFF AVI, "no track" when the header
// list gives neither a size nor a duration, "damaged container: ..." for a header list that
// cannot be read.
Result<TrackInfo> avi_track_info(const ByteSource& src);

}  // namespace torvel
