// The marker segments of a JPEG stream in front of its coded picture, the one walk over them that
// the readers of its header share (the EXIF block in APP1, the frame size in SOFn).
#pragma once

#include <cstdint>
#include <functional>

#include "indexer/files/byte_source.h"

namespace torvel {

// Visits the marker segments of the JPEG stream whose start-of-image marker lies at `start` of
// `src`, in order, up to its first start of scan or its end of image. `visit` gets each segment's
// marker and its payload (the bytes after the 2-byte length; it may run past the end of `src`, so a
// reader of it reads through `src`, which refuses what lies outside) and returns false to end the
// walk. Fill bytes and the markers without a length (TEM, RST0-7) are passed over. The walk ends
// without a word when `start` holds no start-of-image marker, at a byte that is not a marker, at a
// length below 2, and where `src` ends. Every read goes through `src` and lies within it.
void walk_jpeg_segments(const ByteSource& src, std::uint64_t start,
                        const std::function<bool(std::uint8_t marker, ByteExtent payload)>& visit);

}  // namespace torvel
