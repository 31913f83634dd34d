// Capture metadata of photos and videos: the two EXIF passes of non-JPEG photos, the video track
// fields, and the shared capture-time and GPS rules.
#include "indexer/metadata/capture_metadata.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "indexer/files/bounded_read.h"
#include "indexer/io_budget/io_permit.h"
#include "indexer/metadata/bmff_matroska_metadata.h"
#include "indexer/metadata/image_header.h"
#include "indexer/metadata/jpeg_metadata.h"
#include "library/core/civil_date.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

// Fills a FileMetadata from a file's content. A video takes one pass over its track information. A
// photo with a JPEG head leaves at once for the JPEG reader; another photo takes the container's
// EXIF, then, if that gave no capture time, a second EXIF read whose results replace the first
// ones, and its pixel size last, because the orientation decides whether the sides are exchanged.
// Both EXIF passes and the video path send their dates through capture_time_from_exif, so the same
// date limits hold for them. A photo's failed EXIF pass is not an error; it leaves fields at their
// defaults.
constexpr std::int64_t kMsPerDay = 86400000;

// The start-of-image marker FF D8 and the FF that opens the next marker. The length test comes
// first, so an empty head is simply not a JPEG.
bool is_jpeg_head(std::span<const std::uint8_t> head) {
  return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// `turned`: the size is already the one shown (a HEIF's, turned and cropped by its own properties,
// which a viewer applies instead of the EXIF orientation).
void store_size(const std::optional<PixelSize>& size, bool turned, FileMetadata& record) {
  if (!size) return;
  // Orientations 5 to 8 include a quarter turn: 4000 x 3000 stored with orientation 6 is recorded
  // as 3000 x 4000. The record's orientation must therefore be set before this call.
  const bool swap = !turned && record.orientation >= 5 && record.orientation <= 8;
  record.width = swap ? size->height : size->width;
  record.height = swap ? size->width : size->height;
}

const std::vector<std::string>* ascii(const ExifValue* v) {
  return v ? std::get_if<std::vector<std::string>>(v) : nullptr;
}

// Degrees plus minutes / 60 plus seconds / 3600: 35, 30, 36 gives 35 + 0.5 + 0.01 = 35.51. The
// caller must have ruled out zero denominators.
double dms(const URational (&r)[3]) {
  return double(r[0].num) / double(r[0].den) + double(r[1].num) / double(r[1].den) / 60.0 +
         double(r[2].num) / double(r[2].den) / 3600.0;
}

std::string trim(std::string s, std::string_view chars) {
  const auto b = s.find_first_not_of(chars);
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

// The GPS rule of the EXIF block reader's view: three rationals and a reference tag per
// coordinate, finite values, not both exactly 0.
std::optional<GpsPosition> block_gps(const ExifData& exif) {
  auto coord = [&](std::uint16_t value_tag, std::uint16_t ref_tag, char negative) -> std::optional<double> {
    const ExifValue* v = exif.find(TagGroup::Gps, value_tag);
    const ExifValue* ref = exif.find(TagGroup::Gps, ref_tag);
    auto* r = v ? std::get_if<std::vector<URational>>(v) : nullptr;
    if (!r || r->size() < 3 || !ref) return std::nullopt;
    const double d = double((*r)[0].num) / double((*r)[0].den) + double((*r)[1].num) / double((*r)[1].den) / 60.0 +
                     double((*r)[2].num) / double((*r)[2].den) / 3600.0;
    // Denominators are not tested beforehand: 1/0 gives infinity and 0/0 gives NaN in floating
    // point, and both are dropped here.
    if (!std::isfinite(d)) return std::nullopt;
    const auto* s = ascii(ref);
    // Only a reference of exactly one letter, equal to `negative`, turns the sign. Other contents
    // leave the value positive, though the tag itself must exist.
    const bool neg = s && s->size() == 1 && (*s)[0].size() == 1 && (*s)[0][0] == negative;
    return neg ? -d : d;
  };
  auto lat = coord(2, 1, 'S');
  auto lon = coord(4, 3, 'W');
  // Both being 0 is taken as no position; a point on the equator or the zero meridian alone is
  // kept.
  if (!lat || !lon || (*lat == 0 && *lon == 0)) return std::nullopt;
  return GpsPosition{*lat, *lon};
}

std::uint64_t since_ns(std::chrono::steady_clock::time_point t) {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t).count());
}

}  // namespace

void capture_time_from_exif(const ContainerDateTime& when, FileMetadata& record) {
  // Local dates up to 1904-01-02 are the zero dates of containers counting from 1904 (seen
  // through any time zone); years outside 0001-9999 cannot be listed, so they count as absent too.
  static const std::int64_t kLastZeroDay = days_from_civil(1904, 1, 2);
  static const std::int64_t kFirstDay = days_from_civil(1, 1, 1);
  // Exclusive end: 9999-12-31 is the last day accepted. The three limits are computed once, and
  // C++ makes that first initialisation safe between threads.
  static const std::int64_t kEndDay = days_from_civil(10000, 1, 1);
  // Rounds down also before 1970: -1 ms gives -((1 + 86399999) / 86400000) = day -1, where plain
  // division would give day 0.
  const std::int64_t day =
      when.wall_ms >= 0 ? when.wall_ms / kMsPerDay : -((-when.wall_ms + kMsPerDay - 1) / kMsPerDay);
  if (day <= kLastZeroDay || day < kFirstDay || day >= kEndDay) {
    // Both go together, so a refused date leaves neither an earlier time nor an offset without a
    // time.
    record.taken_at.reset();
    record.tz_offset_min.reset();
    return;
  }
  record.taken_at = when.wall_ms;
  // Whole minutes: 19800 s gives 330, -12600 s gives -210. Without an offset, one left from an
  // earlier date is cleared.
  if (when.offset_s) record.tz_offset_min = *when.offset_s / 60;
  else record.tz_offset_min.reset();
}

void apply_exif_fields(const ExifData& exif, FileMetadata& record) {
  record.orientation = exif_orientation(exif);

  const ExifValue* when = exif.find(TagGroup::Exif, 0x9003);
  // The general date-time tag is asked only when the original one is absent, not when it is
  // present but malformed. If the chosen text does not parse, the record's capture time stays as
  // it was.
  if (!when) when = exif.find(TagGroup::Tiff, 0x0132);
  if (const auto* s = ascii(when); s && !s->empty())
    if (auto wall = parse_exif_datetime(s->front()))
      capture_time_from_exif(ContainerDateTime{*wall, std::nullopt}, record);

  record.gps = block_gps(exif);

  // Cleared first, so a model from an earlier pass does not survive when this view has none.
  record.camera.reset();
  if (const ExifValue* model = exif.find(TagGroup::Tiff, 0x0110)) {
    std::string text = trim(printable_form(*model), " \"");
    if (!text.empty()) record.camera = std::move(text);
  }
}

std::optional<GpsPosition> gps_from_dms(const GpsDms& g) {
  // All six denominators are checked before dms divides by them.
  for (int i = 0; i < 3; ++i)
    if (g.lat[i].den == 0 || g.lon[i].den == 0) return std::nullopt;
  double lat = dms(g.lat), lon = dms(g.lon);
  // Only 'S' and 'W' change the sign: 30, 15, 0 with 'S' gives -30.25.
  if (g.lat_ref == 'S') lat = -lat;
  if (g.lon_ref == 'W') lon = -lon;
  return GpsPosition{lat, lon};
}

Result<FileMetadata> read_photo_metadata(const std::filesystem::path& path, std::span<const std::uint8_t> head) {
  if (is_jpeg_head(head)) return read_jpeg_metadata(path, head);
  FileMetadata record;
  {
    IoPermit permit = acquire_io_permit(path, IoClass::Background);
    if (auto exif = container_photo_exif(path)) {
      record.orientation = exif_orientation(exif->exif);
      // The choice goes by presence: a malformed 0x9003 is not replaced by 0x9004, so the time
      // stays absent and the second pass below runs.
      const std::uint16_t tag = exif->exif.find(TagGroup::Exif, 0x9003) ? 0x9003 : 0x9004;
      if (auto when = container_datetime(*exif, tag)) capture_time_from_exif(*when, record);
      if (auto g = container_gps(*exif)) record.gps = gps_from_dms(*g);
      if (const auto* s = ascii(exif->exif.find(TagGroup::Tiff, 0x0110)); s && !s->empty()) {
        std::string text = trim(s->front(), " \t\r\n\v\f");
        if (!text.empty()) record.camera = std::move(text);
      }
    }
  }
  // The capture time alone decides on the second pass. If that read succeeds, it also overwrites
  // the orientation, position and camera found above, clearing the last two when it finds none.
  if (!record.taken_at) {
    IoPermit permit = acquire_io_permit(path, IoClass::Background);
    if (auto exif = read_exif_from_file(path)) apply_exif_fields(*exif, record);
  }
  // Must follow both passes, since store_size reads the orientation they set.
  store_size(image_dimensions(path, head), detect_container(head) == ContainerKind::Heif, record);
  return record;
}

std::optional<std::string> unreadable_file_reason(const std::filesystem::path& path, bool is_video) {
  IoPermit permit = acquire_io_permit(path, IoClass::Background);
  auto src = FileSource::open(path);
  if (!src) return std::nullopt;
  // Asked before the header check because read_image_size does not report sources under 12 bytes
  // as cut, so an empty photo would otherwise get no reason.
  if (src->size() == 0) return translate_message(current_locale(), "file.empty");
  if (!is_video && read_image_size(*src).cut) return translate_message(current_locale(), "file.cut_short");
  return std::nullopt;
}

Result<FileMetadata> parse_media_metadata(const std::filesystem::path& path) {
  IoPermit permit = acquire_io_permit(path, IoClass::Background);
  auto track = container_track_info(path);
  if (!track) return Err(track.error());
  FileMetadata record;
  // An absent size becomes 0, the record's mark for unknown. Orientation keeps its default 1, so
  // nothing is exchanged for videos.
  record.width = static_cast<std::uint32_t>(track->width.value_or(0));
  record.height = static_cast<std::uint32_t>(track->height.value_or(0));
  record.duration_ms = track->duration_ms;
  record.camera = track->model;
  if (track->creation_time) capture_time_from_exif(*track->creation_time, record);
  if (track->location) record.gps = gps_from_dms(*track->location);
  return record;
}

Result<FileMetadata> read_file_metadata(const std::filesystem::path& path, bool is_video) {
  if (is_video) return parse_media_metadata(path);
  auto head = read_file_limited(path);
  if (!head) return Err(head.error().text());
  return read_photo_metadata(path, *head);
}

Result<TimedFileMetadata> read_file_metadata_timed(const std::filesystem::path& path, bool is_video) {
  const auto start = std::chrono::steady_clock::now();
  TimedFileMetadata out;
  if (is_video) {
    auto m = parse_media_metadata(path);
    if (!m) return Err(m.error());
    out.metadata = std::move(*m);
    // Opening and parsing a video are one call, so they share one timing and the photo figures
    // stay 0.
    out.video_metadata_read_parse_task_ns = since_ns(start);
    return out;
  }
  auto head = read_file_limited(path);
  if (!head) return Err(head.error().text());
  out.open_read_task_ns = since_ns(start);
  out.metadata_bytes_read = head->size();
  // The second clock starts after the head is in memory, so head reading and parsing are timed
  // apart; the parse figure still includes the further reads and permit waits of
  // read_photo_metadata.
  const auto parse_start = std::chrono::steady_clock::now();
  auto m = read_photo_metadata(path, *head);
  if (!m) return Err(m.error());
  out.photo_metadata_parse_task_ns = since_ns(parse_start);
  out.metadata = std::move(*m);
  return out;
}

}  // namespace torvel
