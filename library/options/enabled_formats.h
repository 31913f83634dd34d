// Which file extensions the options enable: the formats group and scan_photos turned into lists of
// lower-case extensions without the dot, the known extensions being the rows of the table of media
// formats (library/formats/media_format.h).
//
// An extension of a group (tif/tiff, heic/heif, the eight camera raws, the nine videos) is enabled
// only when its group switch and its own switch are both on; scan_photos off disables every photo
// extension and no video one.
#pragma once

#include <string>
#include <vector>

#include "library/options/app_options.h"

namespace torvel {

// The disabled extensions in switch order, the table's (jpg, jpeg, jpe, bmp, gif, png, tga, psd,
// tif, tiff, webp, heic, heif, the raws, the videos). With scan_photos off the photo extensions
// come first and an extension whose own switch is off as well is listed a second time; treat the
// list as a set.
// The listing queries hide files with these extensions. Pure; never fails.
std::vector<std::string> disabled_extensions(const AppOptions& options);

// The extensions that scans accept, in the table's enabled order (jpg, jpeg, jpe, png, gif, bmp,
// webp, tga, psd, heic, heif, tif, tiff, cr2 ... raf, mp4 ... wmv), without repeats; empty when
// every format is disabled. Pure; never fails.
std::vector<std::string> enabled_extensions(const AppOptions& options);

}  // namespace torvel
