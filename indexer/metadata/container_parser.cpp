// The container parser: the typed EXIF views of the first capture pass, and the track information
// of videos from the box, EBML and RIFF walkers.
#include "indexer/metadata/container_parser.h"

#include <array>
#include <cstring>

#include "indexer/files/byte_source.h"
#include "indexer/metadata/avi_metadata.h"
#include "indexer/metadata/bmff_matroska_metadata.h"

namespace torvel {
namespace {

// Gives typed answers on top of raw EXIF, and picks the walker for a video's track information.
// For photos the EXIF is read once into a ContainerExif, and the date-time and GPS views then work
// on that without touching the file again. The small helpers answer null or nothing for an absent
// tag, a wrong type or too few values, so the views need no checks of their own for these. For
// videos, at most 16 leading bytes decide the walker, which then gets the whole source; the file
// and memory variants must keep the same list of cases.
const std::string* first_string(const ExifValue* v) {
  auto* s = v ? std::get_if<std::vector<std::string>>(v) : nullptr;
  return s && !s->empty() ? &s->front() : nullptr;
}

// "+09:00", "-03:30" into seconds.
std::optional<std::int32_t> parse_offset(const std::string& s) {
  // The length test protects the fixed positions read below. Text after the sixth character is
  // ignored.
  if (s.size() < 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return std::nullopt;
  for (int i : {1, 2, 4, 5})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  const int h = (s[1] - '0') * 10 + (s[2] - '0'), m = (s[4] - '0') * 10 + (s[5] - '0');
  if (h > 14 || m > 59) return std::nullopt;
  // The sign applies to the whole sum, so "-03:30" gives -(3 * 3600 + 30 * 60) = -12600.
  return (s[0] == '-' ? -1 : 1) * (h * 3600 + m * 60);
}

std::optional<std::array<URational, 3>> three(const ExifValue* v) {
  auto* r = v ? std::get_if<std::vector<URational>>(v) : nullptr;
  if (!r || r->size() < 3) return std::nullopt;
  return std::array<URational, 3>{(*r)[0], (*r)[1], (*r)[2]};
}

}  // namespace

std::optional<ContainerDateTime> container_datetime(const ContainerExif& e, std::uint16_t tag) {
  const std::string* text = first_string(e.exif.find(TagGroup::Exif, tag));
  if (!text) return std::nullopt;
  auto wall = parse_exif_datetime(*text);
  if (!wall) return std::nullopt;
  ContainerDateTime out{*wall, std::nullopt};
  // The sub-second and offset tags must belong to the same date as `tag`; a value other than
  // 0x9003 is treated as 0x9004.
  const std::uint16_t subsec_tag = tag == 0x9003 ? 0x9291 : 0x9292;
  if (const std::string* sub = first_string(e.exif.find(TagGroup::Exif, subsec_tag))) {
    int ms = 0, digits = 0;
    for (char c : *sub) {
      if (c < '0' || c > '9') break;
      // The digits are a decimal fraction, so only three count towards milliseconds: "123456"
      // gives 123. Later digits are still counted, which keeps the padding below from running.
      if (digits < 3) ms = ms * 10 + (c - '0');
      ++digits;
    }
    if (digits > 0) {
      // Pads short fractions: "5" becomes 500 and "07" becomes 70.
      for (int d = digits; d < 3; ++d) ms *= 10;
      out.wall_ms += ms;
    }
  }
  const std::uint16_t offset_tag = tag == 0x9003 ? 0x9011 : 0x9012;
  // A malformed offset leaves `offset_s` empty and the date-time still stands.
  if (const std::string* off = first_string(e.exif.find(TagGroup::Exif, offset_tag)))
    out.offset_s = parse_offset(*off);
  return out;
}

std::optional<GpsDms> container_gps(const ContainerExif& e) {
  auto lat = three(e.exif.find(TagGroup::Gps, 2));
  auto lon = three(e.exif.find(TagGroup::Gps, 4));
  const std::string* lat_ref = first_string(e.exif.find(TagGroup::Gps, 1));
  const std::string* lon_ref = first_string(e.exif.find(TagGroup::Gps, 3));
  // The emptiness tests allow the first letter to be taken below. Zero denominators pass here;
  // gps_from_dms refuses them.
  if (!lat || !lon || !lat_ref || !lon_ref || lat_ref->empty() || lon_ref->empty()) return std::nullopt;
  GpsDms g;
  for (int i = 0; i < 3; ++i) {
    g.lat[i] = (*lat)[i];
    g.lon[i] = (*lon)[i];
  }
  g.lat_ref = (*lat_ref)[0];
  g.lon_ref = (*lon_ref)[0];
  return g;
}

Result<ContainerExif> container_photo_exif(const std::filesystem::path& path) {
  auto src = FileSource::open(path);
  if (!src) return Err(src.error());
  auto exif = read_exif_from_source(*src);
  if (!exif) return Err(exif.error());
  return ContainerExif{std::move(*exif)};
}

Result<TrackInfo> track_info_from_bytes(std::span<const std::uint8_t> data) {
  MemorySource src(data);
  // The minimum keeps first() within its precondition when the data is shorter than 16 bytes.
  switch (detect_container(data.first(std::min<std::size_t>(16, data.size())))) {
    // These three kinds are built from the same ISO boxes, so one walker serves them.
    case ContainerKind::IsoMedia:
    case ContainerKind::Heif:
    case ContainerKind::Cr3: return bmff_track_info(src);
    case ContainerKind::Matroska: return matroska_track_info(src);
    case ContainerKind::Avi: return avi_track_info(src);
    default: return Err("unsupported container");
  }
}

Result<TrackInfo> container_track_info(const std::filesystem::path& path) {
  auto src = FileSource::open(path);
  if (!src) return Err(src.error());
  std::array<std::uint8_t, 16> head{};
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(16, src->size()));
  // Only the bytes that exist are asked for. A failed read is reported like an unknown signature.
  if (!src->read(0, std::span(head).first(n))) return Err("unsupported container");
  switch (detect_container(std::span(head).first(n))) {
    case ContainerKind::IsoMedia:
    case ContainerKind::Heif:
    case ContainerKind::Cr3: return bmff_track_info(*src);
    case ContainerKind::Matroska: return matroska_track_info(*src);
    case ContainerKind::Avi: return avi_track_info(*src);
    default: return Err("unsupported container");
  }
}

}  // namespace torvel
