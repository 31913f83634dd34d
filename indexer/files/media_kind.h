// What a file is, told from its name alone: a photo, a video or not media. The enumeration, the
// sidecar code, the thumbnail builder and media delivery all ask this one function, so that a file
// never counts as media in one place and not in another. The content is never looked at.
#pragma once

#include <filesystem>
#include <string_view>

#include "library/formats/media_format.h"

namespace torvel {

// The kind of the file named by the path's last component: its extension, ASCII letters lower-cased,
// looked up in the table of media formats (library/formats/media_format.h). A path without a file
// name, a name without an extension, a hidden name such as ".jpg", a name ending in "." and an
// extension that is not valid UTF-8 are Other. Pure; any thread.
MediaKind media_kind_for_path(const std::filesystem::path& path);

// The same test on a bare file name (bytes as stored on disk).
MediaKind media_kind_for_name(std::string_view file_name);

}  // namespace torvel
