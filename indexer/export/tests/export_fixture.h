// What the print and export tests share: a temporary library with one folder of media files and
// rows written as each test needs them, camera-style JPEG files built with Exiv2 (either byte
// order, with orientation, GPS, a maker note and a thumbnail image), the JPEG segment walk, and
// exiftool's reading of a file.
#pragma once

#include <unistd.h>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "indexer/imaging/image_types.h"
#include "indexer/imaging/jpeg_codec.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"

namespace torvel::test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A picture whose left half is dark and right half light, so a quarter turn shows in its pixels.
inline Rgb8Image halves(std::uint32_t w, std::uint32_t h) {
  Rgb8Image image{w, h, Bytes(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t v = x < w / 2 ? 40 : 210;
      for (int c = 0; c < 3; ++c) image.pixels[(std::size_t{y} * w + x) * 3 + c] = v;
    }
  }
  return image;
}

inline Bytes jpeg_of(const Rgb8Image& image) { return *encode_jpeg(image, 90); }

class ExportLibrary {
 public:
  ExportLibrary() {
    std::string pattern = (fs::temp_directory_path() / "torvel-export-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directories(root_ / "lib");
    fs::create_directories(media_dir());
    auto lib = open_library_db(paths().library_db);
    EXPECT_TRUE(lib) << (lib ? "" : lib.error().text());
    auto folder = lib->prepare("INSERT INTO folder (id, path, name, sort_key) VALUES (1, ?1, 'media', 'media')");
    (void)folder->bind_text(1, media_dir().string());
    EXPECT_TRUE(folder->run());
  }
  ~ExportLibrary() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root() const { return root_; }
  fs::path dir() const { return root_ / "lib"; }
  LibraryPaths paths() const { return library_paths(dir()); }
  fs::path media_dir() const { return root_ / "media"; }

  // A media row for `name` in the media folder; the file itself is the test's to write.
  void add(std::int64_t id, const std::string& name, int kind, std::uint32_t w, std::uint32_t h, int rotate = 0,
           std::optional<std::string> edit = std::nullopt) {
    auto lib = open_library_db(paths().library_db);
    ASSERT_TRUE(lib);
    auto stmt = lib->prepare(
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height, rotate, edit) "
        "VALUES (?1, 1, ?2, ?3, 0, 0, ?4, ?5, ?6, ?7)");
    ASSERT_TRUE(stmt);
    (void)stmt->bind_int64(1, id);
    (void)stmt->bind_text(2, name);
    (void)stmt->bind_int64(3, kind);
    (void)stmt->bind_int64(4, w);
    (void)stmt->bind_int64(5, h);
    (void)stmt->bind_int64(6, rotate);
    (void)stmt->bind_optional_text(7, edit);
    ASSERT_TRUE(stmt->run());
  }

  // A photo file of the media folder with a row.
  void add_photo(std::int64_t id, const std::string& name, const Bytes& file, std::uint32_t w, std::uint32_t h,
                 int rotate = 0, std::optional<std::string> edit = std::nullopt) {
    write_file(media_dir() / name, file);
    add(id, name, 0, w, h, rotate, std::move(edit));
  }

 private:
  fs::path root_;
};

// `plain` with an APP1 segment holding the TIFF block `tiff` right after its start-of-image marker.
inline Bytes with_exif_segment(const Bytes& plain, const Bytes& tiff) {
  const std::size_t length = tiff.size() + 8;
  Bytes out = {
      0xFF, 0xD8, 0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 'E', 'x',
      'i',  'f',  0,    0};
  out.insert(out.end(), tiff.begin(), tiff.end());
  out.insert(out.end(), plain.begin() + 2, plain.end());
  return out;
}

// A camera-style JPEG of `image`: Make and Model, Orientation 6, the stored pixel size, a date, a
// maker note of 40 bytes, three GPS fields and a 16 x 12 thumbnail image in IFD1, laid out by
// Exiv2 in the byte order asked for.
inline Bytes camera_jpeg(const Rgb8Image& image, bool big_endian) {
  Exiv2::ExifData d;
  d["Exif.Image.Make"] = "TestCam";
  d["Exif.Image.Model"] = "TC-1";
  d["Exif.Image.Orientation"] = std::uint16_t{6};
  d["Exif.Image.ImageWidth"] = std::uint32_t{image.width};
  d["Exif.Image.ImageLength"] = std::uint32_t{image.height};
  d["Exif.Photo.DateTimeOriginal"] = "2024:05:06 07:08:09";
  d["Exif.Photo.PixelXDimension"] = std::uint32_t{image.width};
  d["Exif.Photo.PixelYDimension"] = std::uint32_t{image.height};
  Exiv2::DataValue note(Exiv2::undefined);
  const Bytes note_bytes(40, 0x5A);
  note.read(note_bytes.data(), static_cast<long>(note_bytes.size()));
  d.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &note);
  d["Exif.GPSInfo.GPSVersionID"] = "2 3 0 0";
  d["Exif.GPSInfo.GPSLatitudeRef"] = "N";
  Exiv2::URationalValue latitude;
  latitude.read("35/1 39/1 2934/100");
  d.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &latitude);
  const Bytes thumb = jpeg_of(halves(16, 12));
  Exiv2::ExifThumb(d).setJpegThumbnail(thumb.data(), static_cast<long>(thumb.size()));
  Exiv2::Blob tiff;
  Exiv2::ExifParser::encode(tiff, big_endian ? Exiv2::bigEndian : Exiv2::littleEndian, d);
  return with_exif_segment(jpeg_of(image), Bytes(tiff.begin(), tiff.end()));
}

// One JPEG marker segment: the marker byte after FF and its payload (without the length bytes).
struct Segment {
  std::uint8_t marker = 0;
  Bytes payload;
};

// The segments from SOI up to and including SOS (the entropy-coded data is not walked).
inline std::vector<Segment> jpeg_segments(const Bytes& jpeg) {
  std::vector<Segment> out;
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return out;
  out.push_back({0xD8, {}});
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
    if (length < 2 || at + 2 + length > jpeg.size()) break;
    out.push_back({marker, Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                 jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length))});
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return out;
}

// The size that a JPEG's SOF segment gives.
inline std::pair<std::uint32_t, std::uint32_t> jpeg_size(const Bytes& jpeg) {
  for (const Segment& s : jpeg_segments(jpeg)) {
    if (s.marker >= 0xC0 && s.marker <= 0xC2 && s.payload.size() >= 5) {
      return {(std::uint32_t{s.payload[3]} << 8) | s.payload[4],
              (std::uint32_t{s.payload[1]} << 8) | s.payload[2]};
    }
  }
  return {0, 0};
}

// Every tag exiftool reads from `file`, as one object keyed "Group:Name" with numeric values
// (exiftool -j -a -G1 -n); null when exiftool cannot be run.
inline nlohmann::json exiftool_tags(const fs::path& file) {
  const std::string command = "exiftool -j -a -G1 -n '" + file.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return nullptr;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array() || parsed.empty()) return nullptr;
  return parsed[0];
}

}  // namespace torvel::test
