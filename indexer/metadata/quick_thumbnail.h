// The two thumbnail services the scan's quick thumbnails use, from the image helpers: a DCT-scaled
// JPEG decode and the finishing step (fit within 256 pixels, EXIF orientation, mean colour, JPEG
// of quality 80). The scan applies them to the small JPEG a camera stores in the EXIF, never to
// the full image.
#pragma once

#include "indexer/imaging/image_types.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/imaging/thumbnail_image.h"
