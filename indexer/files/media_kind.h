// What a file is, told from its name alone: a photo, a video or not media. The enumeration, the
// sidecar code, the thumbnail builder and media delivery all ask this one function, so that a file
// never counts as media in one place and not in another. The content is never looked at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace torvel {

// Stored as this number in column `kind` of table `media` (Photo 0, Video 1).
enum class MediaKind : std::uint8_t {
  Photo = 0,
  Video = 1,
  Other = 2,
};

// The kind of the file named by the path's last component: its extension, ASCII letters lower-cased,
// looked up in the fixed photo and video lists. A path without a file name, a name without an
// extension, a hidden name such as ".jpg", a name ending in "." and an extension that is not valid
// UTF-8 are Other. Pure; any thread.
MediaKind media_kind_for_path(const std::filesystem::path& path);

// The same test on a bare file name (bytes as stored on disk).
MediaKind media_kind_for_name(std::string_view file_name);

}  // namespace torvel
