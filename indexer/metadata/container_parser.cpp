// The container parser: container kinds by signature, the typed EXIF views of the first capture
// pass, and the track information of videos from the box, EBML and RIFF walkers.
#include "indexer/metadata/container_parser.h"

#include <array>
#include <cstring>

#include "indexer/files/byte_source.h"
#include "indexer/metadata/avi_metadata.h"
#include "indexer/metadata/bmff_matroska_metadata.h"
#include "indexer/metadata/exif_walker.h"

namespace torvel {
namespace {

bool starts(std::span<const std::uint8_t> h, std::size_t at, const char* s, std::size_t n) {
  return h.size() >= at + n && std::memcmp(h.data() + at, s, n) == 0;
}

const std::string* first_string(const ExifValue* v) {
  auto* s = v ? std::get_if<std::vector<std::string>>(v) : nullptr;
  return s && !s->empty() ? &s->front() : nullptr;
}

// "+09:00", "-03:30" into seconds.
std::optional<std::int32_t> parse_offset(const std::string& s) {
  if (s.size() < 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return std::nullopt;
  for (int i : {1, 2, 4, 5})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  const int h = (s[1] - '0') * 10 + (s[2] - '0'), m = (s[4] - '0') * 10 + (s[5] - '0');
  if (h > 14 || m > 59) return std::nullopt;
  return (s[0] == '-' ? -1 : 1) * (h * 3600 + m * 60);
}

std::optional<std::array<URational, 3>> three(const ExifValue* v) {
  auto* r = v ? std::get_if<std::vector<URational>>(v) : nullptr;
  if (!r || r->size() < 3) return std::nullopt;
  return std::array<URational, 3>{(*r)[0], (*r)[1], (*r)[2]};
}

}  // namespace

ContainerKind detect_container(std::span<const std::uint8_t> h) {
  if (h.size() >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return ContainerKind::Jpeg;
  if (starts(h, 0, "II*\0", 4) || starts(h, 0, "MM\0*", 4) || starts(h, 0, "IIRO", 4) || starts(h, 0, "IIRS", 4) ||
      starts(h, 0, "IIU\0", 4))
    return ContainerKind::Tiff;
  if (starts(h, 0, "\x89PNG\r\n\x1a\n", 8)) return ContainerKind::Png;
  if (starts(h, 0, "RIFF", 4) && starts(h, 8, "WEBP", 4)) return ContainerKind::WebP;
  if (starts(h, 0, "RIFF", 4) && starts(h, 8, "AVI ", 4)) return ContainerKind::Avi;
  if (starts(h, 0, "FUJIFILMCCD-RAW", 15)) return ContainerKind::Raf;
  if (starts(h, 0, "\x1a\x45\xdf\xa3", 4)) return ContainerKind::Matroska;
  if (starts(h, 4, "ftyp", 4)) {
    if (starts(h, 8, "crx ", 4)) return ContainerKind::Cr3;
    for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"})
      if (starts(h, 8, brand, 4)) return ContainerKind::Heif;
    return ContainerKind::IsoMedia;
  }
  // QuickTime files without ftyp begin with another top-level box.
  for (const char* box : {"moov", "mdat", "wide", "free", "skip", "pnot"})
    if (starts(h, 4, box, 4)) return ContainerKind::IsoMedia;
  return ContainerKind::Unknown;
}

std::optional<ContainerDateTime> container_datetime(const ContainerExif& e, std::uint16_t tag) {
  const std::string* text = first_string(e.exif.find(TagGroup::Exif, tag));
  if (!text) return std::nullopt;
  auto wall = parse_exif_datetime(*text);
  if (!wall) return std::nullopt;
  ContainerDateTime out{*wall, std::nullopt};
  const std::uint16_t subsec_tag = tag == 0x9003 ? 0x9291 : 0x9292;
  if (const std::string* sub = first_string(e.exif.find(TagGroup::Exif, subsec_tag))) {
    int ms = 0, digits = 0;
    for (char c : *sub) {
      if (c < '0' || c > '9') break;
      if (digits < 3) ms = ms * 10 + (c - '0');
      ++digits;
    }
    if (digits > 0) {
      for (int d = digits; d < 3; ++d) ms *= 10;
      out.wall_ms += ms;
    }
  }
  const std::uint16_t offset_tag = tag == 0x9003 ? 0x9011 : 0x9012;
  if (const std::string* off = first_string(e.exif.find(TagGroup::Exif, offset_tag)))
    out.offset_s = parse_offset(*off);
  return out;
}

std::optional<GpsDms> container_gps(const ContainerExif& e) {
  auto lat = three(e.exif.find(TagGroup::Gps, 2));
  auto lon = three(e.exif.find(TagGroup::Gps, 4));
  const std::string* lat_ref = first_string(e.exif.find(TagGroup::Gps, 1));
  const std::string* lon_ref = first_string(e.exif.find(TagGroup::Gps, 3));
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
  switch (detect_container(data.first(std::min<std::size_t>(16, data.size())))) {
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
