// The extension test behind media_kind_for_path. It runs for every entry of every scanned folder, so
// it copies only the extension and compares it with fixed-width patterns.
#include "indexer/files/media_kind.h"
#include "library/core/utf8.h"

#include <array>
#include <string>

namespace torvel {

namespace {

constexpr std::array<std::string_view, 16> kPhotoThree = {
    "jpg", "jpe", "png", "gif", "bmp", "tga", "psd", "tif",
    "cr2", "cr3", "nef", "arw", "dng", "orf", "rw2", "raf"};
constexpr std::array<std::string_view, 5> kPhotoFour = {"jpeg", "webp", "heic", "heif", "tiff"};
constexpr std::array<std::string_view, 8> kVideoThree = {"mp4", "mov", "m4v", "avi",
                                                         "mkv", "mts", "3gp", "wmv"};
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
  if (name.empty() || name == "." || name == "..") return MediaKind::Other;
  std::size_t dot = name.rfind('.');
  // No dot, a hidden name whose only dot comes first (".jpg"), or an empty extension ("photo.").
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return MediaKind::Other;
  std::string_view raw = name.substr(dot + 1);
  if (raw.size() != 3 && raw.size() != 4) return MediaKind::Other;
  if (!is_valid_utf8(raw)) return MediaKind::Other;
  std::string ext(raw);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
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
  const std::string& text = path.native();
  if (text.empty() || text.back() == '/') return MediaKind::Other;
  std::size_t slash = text.rfind('/');
  std::string_view name = slash == std::string::npos
                              ? std::string_view(text)
                              : std::string_view(text).substr(slash + 1);
  return media_kind_for_name(name);
}

}  // namespace torvel
