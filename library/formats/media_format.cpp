// The table of media formats and its lookups. The lookup runs for every entry of every scanned
// folder; the table is short, so a walk that compares lengths first costs less than hashing.
#include "library/formats/media_format.h"

#include <optional>
#include <string>

#include "library/core/path_text.h"

namespace torvel {
namespace {

constexpr MediaFormat kFormats[] = {
#include "library/formats/media_format_rows.inc"
};

}  // namespace

std::span<const MediaFormat> media_formats() { return kFormats; }

const MediaFormat* find_media_format(std::string_view extension) {
  for (const MediaFormat& format : kFormats) {
    if (format.extension == extension) return &format;
  }
  return nullptr;
}

const MediaFormat* media_format_for_name(std::string_view file_name) {
  const std::optional<std::string> extension = file_extension_lower(file_name);
  return extension ? find_media_format(*extension) : nullptr;
}

const MediaFormat* media_format_for_path(const std::filesystem::path& path) {
  return media_format_for_name(last_path_component(path.native()));
}

Decoder decoder_for_path(const std::filesystem::path& path) {
  const MediaFormat* format = media_format_for_path(path);
  return format ? format->decoder : Decoder::None;
}

}  // namespace torvel
