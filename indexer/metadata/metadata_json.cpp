// The development tool's JSON line for one file.
#include "indexer/metadata/metadata_json.h"

#include <nlohmann/json.hpp>

#include "indexer/files/media_kind.h"
#include "indexer/metadata/capture_metadata.h"
#include "library/core/json_writer.h"

namespace torvel {
namespace {

// An absent value becomes an explicit null, so its key still appears in the line.
template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string metadata_json_line(const std::filesystem::path& path) {
  // ordered_json keeps insertion order, so the order of the assignments below is the order of the
  // keys in the output.
  nlohmann::ordered_json line;
  line["path"] = path.string();
  const MediaKind kind = media_kind_for_path(path);
  if (kind == MediaKind::Other) {
    line["error"] = "not a photo or video by its extension";
    return dump_json(line);
  }
  // The media keys are added only after this read succeeds, so an error line holds just the path
  // and the error.
  auto m = read_file_metadata(path, kind == MediaKind::Video);
  if (!m) {
    line["error"] = m.error();
    return dump_json(line);
  }
  line["kind"] = kind == MediaKind::Video ? "video" : "photo";
  line["width"] = m->width;
  line["height"] = m->height;
  line["orientation"] = m->orientation;
  line["taken_at"] = opt(m->taken_at);
  line["tz_offset_min"] = opt(m->tz_offset_min);
  // Latitude and longitude come from one optional position, so they are both numbers or both null.
  line["lat"] = m->gps ? nlohmann::ordered_json(m->gps->lat) : nlohmann::ordered_json(nullptr);
  line["lon"] = m->gps ? nlohmann::ordered_json(m->gps->lon) : nlohmann::ordered_json(nullptr);
  line["camera"] = opt(m->camera);
  line["duration_ms"] = opt(m->duration_ms);
  return dump_json(line);
}

}  // namespace torvel
