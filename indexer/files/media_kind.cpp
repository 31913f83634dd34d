// The extension test behind media_kind_for_path. It runs for every entry of every scanned folder, so
// it copies only the extension and compares it with fixed-width patterns.
#include "indexer/files/media_kind.h"
#include "library/core/path_text.h"

#include <array>
#include <string>

namespace torvel {

namespace {

constexpr std::array<std::string_view, 16> kPhotoThree = {"jpg", "jpe", "png", "gif", "bmp", "tga", "psd", "tif",
                                                          "cr2", "cr3", "nef", "arw", "dng", "orf", "rw2", "raf"};
constexpr std::array<std::string_view, 5> kPhotoFour = {"jpeg", "webp", "heic", "heif", "tiff"};
constexpr std::array<std::string_view, 8> kVideoThree = {"mp4", "mov", "m4v", "avi", "mkv", "mts", "3gp", "wmv"};
constexpr std::array<std::string_view, 1> kVideoFour = {"m2ts"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view ext) {
  for (std::string_view entry : list) {
    if (entry == ext) return true;
  }
  return false;
}


}  // namespace

MediaKind media_kind_for_name(std::string_view name) {
  // No extension (no dot, ".jpg", "." or ".."), an empty one ("photo.") or one of other lengths.
  const std::optional<std::string> found = file_extension_lower(name);
  if (!found || (found->size() != 3 && found->size() != 4)) return MediaKind::Other;
  const std::string& ext = *found;
  if (ext.size() == 3) {
    if (listed(kPhotoThree, ext)) return MediaKind::Photo;
    if (listed(kVideoThree, ext)) return MediaKind::Video;
  } else {
    if (listed(kPhotoFour, ext)) return MediaKind::Photo;
    if (listed(kVideoFour, ext)) return MediaKind::Video;
  }
  return MediaKind::Other;
}

MediaKind media_kind_for_path(const std::filesystem::path& path) {
  // The last component as stored; a trailing "/" leaves no file name (a folder), so Other.
  return media_kind_for_name(last_path_component(path.native()));
}

}  // namespace torvel
