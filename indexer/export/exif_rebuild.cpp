// Reading the kept fields with Exiv2 and laying out the TIFF block. Exiv2 hands each field's value
// back in the byte order asked for, so the block keeps the source's order without re-encoding
// anything by hand. Exiv2 throws on malformed files and logs warnings; both are silenced here,
// since a source without a usable EXIF simply exports without one.
#include "indexer/export/exif_rebuild.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>

#include "indexer/exif/exif_format.h"

namespace torvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kPixelXDimension = 0xA002;
constexpr std::uint16_t kPixelYDimension = 0xA003;

// Left out of IFD0: the orientation and the size (the new pixels are upright and of a new size);
// the strip, tile and thumbnail offsets and the directory pointers, which point into the source
// file; SubIFDs, whose offsets would point nowhere in the new block.
constexpr std::array<std::uint16_t, 12> kDroppedIfd0 = {0x0100, 0x0101, 0x0111, 0x0112, 0x0117, 0x0144,
                                                        0x0145, 0x014A, 0x0201, 0x0202, 0x8769, 0x8825};
// Left out of the Exif directory: the old pixel size, the maker note, the Interoperability pointer.
constexpr std::array<std::uint16_t, 4> kDroppedExif = {0xA002, 0xA003, 0x927C, 0xA005};

template <std::size_t N>
bool listed(const std::array<std::uint16_t, N>& tags, std::uint16_t tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

void put16(Bytes& out, std::size_t at, std::uint16_t v, bool be) {
  out[at] = static_cast<std::uint8_t>(be ? v >> 8 : v);
  out[at + 1] = static_cast<std::uint8_t>(be ? v : v >> 8);
}

void put32(Bytes& out, std::size_t at, std::uint32_t v, bool be) {
  for (int i = 0; i < 4; ++i) {
    const int shift = be ? 24 - 8 * i : 8 * i;
    out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> shift);
  }
}

Bytes long_value(std::uint32_t v, bool be) {
  Bytes b(4);
  put32(b, 0, v, be);
  return b;
}

// Sorted by tag, first of equal tags kept.
void sort_fields(std::vector<TiffField>& fields) {
  std::stable_sort(fields.begin(), fields.end(),
                   [](const TiffField& a, const TiffField& b) { return a.tag < b.tag; });
  fields.erase(std::unique(fields.begin(), fields.end(),
                           [](const TiffField& a, const TiffField& b) { return a.tag == b.tag; }),
               fields.end());
}

std::size_t padded(std::size_t n) { return n + (n & 1); }

// Bytes a directory takes: count, entries, next-directory offset, then its out-of-line values.
std::size_t directory_size(const std::vector<TiffField>& fields) {
  std::size_t size = 2 + 12 * fields.size() + 4;
  for (const TiffField& f : fields) {
    if (f.value.size() > 4) size += padded(f.value.size());
  }
  return size;
}

void write_directory(Bytes& out, std::size_t at, const std::vector<TiffField>& fields, bool be) {
  put16(out, at, static_cast<std::uint16_t>(fields.size()), be);
  std::size_t entry = at + 2;
  std::size_t data = at + 2 + 12 * fields.size() + 4;
  for (const TiffField& f : fields) {
    put16(out, entry, f.tag, be);
    put16(out, entry + 2, f.type, be);
    put32(out, entry + 4, f.count, be);
    if (f.value.size() <= 4) {
      std::copy(f.value.begin(), f.value.end(), out.begin() + static_cast<std::ptrdiff_t>(entry + 8));
    } else {
      put32(out, entry + 8, static_cast<std::uint32_t>(data), be);
      std::copy(f.value.begin(), f.value.end(), out.begin() + static_cast<std::ptrdiff_t>(data));
      data += padded(f.value.size());
    }
    entry += 12;
  }
  put32(out, entry, 0, be);  // no next directory: no IFD1
}

std::uint16_t written_type(Exiv2::TypeId type) {
  // Exiv2 reads UserComment into a value of its own type; in the file it is UNDEFINED.
  if (type == Exiv2::comment) return kTiffTypeUndefined;
  return tiff_type_size(static_cast<std::uint16_t>(type)) != 0 ? static_cast<std::uint16_t>(type) : 0;
}

std::once_flag g_exiv2_ready;

void prepare_exiv2() {
  std::call_once(g_exiv2_ready, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    // The XMP toolkit's set-up is not safe to race; reading a file with XMP would run it.
    Exiv2::XmpParser::initialize();
  });
}

}  // namespace

std::optional<ExifFields> exported_exif_fields(const std::filesystem::path& source, std::uint32_t width,
                                               std::uint32_t height) {
  prepare_exiv2();
  ExifFields fields;
  try {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(source.string());
    if (image.get() == nullptr) return std::nullopt;
    image->readMetadata();
    const Exiv2::ExifData& data = image->exifData();
    if (data.empty()) return std::nullopt;
    fields.big_endian = image->byteOrder() == Exiv2::bigEndian;
    const Exiv2::ByteOrder order = fields.big_endian ? Exiv2::bigEndian : Exiv2::littleEndian;
    for (const Exiv2::Exifdatum& datum : data) {
      const std::string group = datum.groupName();
      const auto tag = static_cast<std::uint16_t>(datum.tag());
      std::vector<TiffField>* dir = nullptr;
      if (group == "Image") {
        if (!listed(kDroppedIfd0, tag)) dir = &fields.ifd0;
      } else if (group == "Photo") {
        if (!listed(kDroppedExif, tag)) dir = &fields.exif;
      } else if (group == "GPSInfo") {
        if (tag != kGpsIfdPointerTag) dir = &fields.gps;
      } else if (group == "Iop") {
        dir = &fields.interop;
      }
      // Every other group (the thumbnail's IFD1, sub-images, decoded maker notes) stays behind.
      if (dir == nullptr) continue;
      // A field of the IFD type holds an offset into the source's block, which points nowhere in
      // the new one, and a field of a type the writer does not know (a BigTIFF type, a number no
      // TIFF type has) cannot be laid out: that field alone stays behind.
      if (datum.typeId() == Exiv2::tiffIfd || written_type(datum.typeId()) == 0) continue;
      const long size = datum.size();
      if (size < 0) return std::nullopt;
      TiffField field;
      field.tag = tag;
      field.type = written_type(datum.typeId());
      field.count = static_cast<std::uint32_t>(datum.count());
      if (datum.typeId() == Exiv2::comment) field.count = static_cast<std::uint32_t>(size);
      field.value.resize(static_cast<std::size_t>(size));
      if (size > 0) datum.copy(field.value.data(), order);
      dir->push_back(std::move(field));
    }
  } catch (...) {
    return std::nullopt;
  }
  fields.exif.push_back({kPixelXDimension, kTiffTypeLong, 1, long_value(width, fields.big_endian)});
  fields.exif.push_back({kPixelYDimension, kTiffTypeLong, 1, long_value(height, fields.big_endian)});
  return fields;
}

std::optional<std::vector<std::uint8_t>> write_tiff_block(ExifFields fields) {
  const bool be = fields.big_endian;
  for (auto* dir : {&fields.ifd0, &fields.exif, &fields.gps, &fields.interop}) {
    for (const TiffField& f : *dir) {
      // An IFD value is an offset into the source file, which the new block cannot carry.
      const std::size_t unit = f.type == kTiffTypeIfd ? 0 : tiff_type_size(f.type);
      if (unit == 0 || f.value.size() != std::size_t{f.count} * unit) return std::nullopt;
    }
  }
  // The pointers go in as placeholders first, so the directory sizes (and with them every
  // offset) are known before any value is written.
  fields.ifd0.push_back({kExifIfdPointerTag, kTiffTypeLong, 1, Bytes(4)});
  if (!fields.gps.empty()) fields.ifd0.push_back({kGpsIfdPointerTag, kTiffTypeLong, 1, Bytes(4)});
  if (!fields.interop.empty()) fields.exif.push_back({kInteropIfdPointerTag, kTiffTypeLong, 1, Bytes(4)});
  for (auto* dir : {&fields.ifd0, &fields.exif, &fields.gps, &fields.interop}) sort_fields(*dir);

  const std::size_t ifd0_at = 8;
  const std::size_t exif_at = ifd0_at + directory_size(fields.ifd0);
  const std::size_t gps_at = exif_at + directory_size(fields.exif);
  const std::size_t interop_at = gps_at + (fields.gps.empty() ? 0 : directory_size(fields.gps));
  const std::size_t end = interop_at + (fields.interop.empty() ? 0 : directory_size(fields.interop));
  if (end > 0xFFFFFFFFu) return std::nullopt;
  auto set_pointer = [be](std::vector<TiffField>& dir, std::uint16_t tag, std::size_t at) {
    for (TiffField& f : dir) {
      if (f.tag == tag) f.value = long_value(static_cast<std::uint32_t>(at), be);
    }
  };
  set_pointer(fields.ifd0, kExifIfdPointerTag, exif_at);
  set_pointer(fields.ifd0, kGpsIfdPointerTag, gps_at);
  set_pointer(fields.exif, kInteropIfdPointerTag, interop_at);

  Bytes out(end, 0);
  out[0] = out[1] = be ? 'M' : 'I';
  put16(out, 2, 42, be);
  put32(out, 4, static_cast<std::uint32_t>(ifd0_at), be);
  write_directory(out, ifd0_at, fields.ifd0, be);
  write_directory(out, exif_at, fields.exif, be);
  if (!fields.gps.empty()) write_directory(out, gps_at, fields.gps, be);
  if (!fields.interop.empty()) write_directory(out, interop_at, fields.interop, be);
  return out;
}

std::vector<std::uint8_t> rebuild_exif_app1(std::vector<std::uint8_t> jpeg, const std::filesystem::path& source,
                                            std::uint32_t width, std::uint32_t height) {
  std::optional<ExifFields> fields = exported_exif_fields(source, width, height);
  if (!fields) return jpeg;
  std::optional<Bytes> tiff = write_tiff_block(std::move(*fields));
  if (!tiff) return jpeg;
  const std::size_t payload = 6 + tiff->size();
  if (payload > kMaxExifPayload) return jpeg;
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return jpeg;
  const std::size_t length = payload + 2;
  Bytes out;
  out.reserve(jpeg.size() + 2 + length);
  out.insert(out.end(), {0xFF, 0xD8, 0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                         static_cast<std::uint8_t>(length), 'E', 'x', 'i', 'f', 0, 0});
  out.insert(out.end(), tiff->begin(), tiff->end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

}  // namespace torvel
