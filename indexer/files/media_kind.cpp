// media_kind_for_path: the kind column of the table of media formats.
#include "indexer/files/media_kind.h"

namespace torvel {

MediaKind media_kind_for_name(std::string_view name) {
  const MediaFormat* format = media_format_for_name(name);
  return format ? format->kind : MediaKind::Other;
}

MediaKind media_kind_for_path(const std::filesystem::path& path) {
  // The last component as stored; a trailing "/" leaves no file name (a folder), so Other.
  const MediaFormat* format = media_format_for_path(path);
  return format ? format->kind : MediaKind::Other;
}

}  // namespace torvel
