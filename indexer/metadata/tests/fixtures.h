// Test-side writers of the byte layouts the readers parse: TIFF blocks with chosen tags, JPEG files
// around them, PNG chunks, ISO base media boxes and EBML elements.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace torvel::testing {

using Bytes = std::vector<std::uint8_t>;

struct Tag {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  Bytes data;  // little-endian values, count * type size bytes
};

Tag ascii(std::uint16_t tag, const std::string& s);  // NUL-terminated
Tag u16(std::uint16_t tag, std::uint16_t v);
Tag u32(std::uint16_t tag, std::uint32_t v);
Tag rationals(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> v);
Tag srational(std::uint16_t tag, std::int32_t num, std::int32_t den);

// A little-endian TIFF block: IFD 0 with `ifd0`, its EXIF and GPS sub-IFDs when non-empty, and IFD
// 1 with `ifd1`. `thumbnail`, when not empty, is appended and IFD 1 gets 0x0201/0x0202 for it.
struct TiffSpec {
  std::vector<Tag> ifd0, exif, gps, ifd1;
  Bytes thumbnail;
};
Bytes tiff_block(const TiffSpec& desc);

// A baseline JPEG of w x h made with libjpeg-turbo (left half red, right half blue).
Bytes encode_jpeg(int w, int h);
// The JPEG with an APP1 "Exif" segment holding `tiff` right after SOI.
Bytes jpeg_with_exif(const Bytes& jpeg, const Bytes& tiff);

// A PNG of w x h (IHDR only, enough for the readers) with an optional eXIf chunk.
Bytes png_with_exif(std::uint32_t w, std::uint32_t h, const Bytes& tiff);

// ISO base media box and EBML element writers.
Bytes box(const char* type, const Bytes& payload);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes be32(std::uint32_t v);
Bytes be16(std::uint16_t v);
Bytes ebml(std::uint32_t id, const Bytes& payload);
Bytes ebml_uint(std::uint32_t id, std::uint64_t v);

// A movie: mvhd (version 0) and one video track with tkhd size w x h.
Bytes mp4(std::uint32_t creation_1904_s, std::uint32_t timescale, std::uint32_t duration, std::uint32_t w,
          std::uint32_t h, const Bytes& extra_moov = {});

// Writes `bytes` to a fresh file under the test's temporary folder and returns its path.
std::filesystem::path write_temp(const std::string& name, const Bytes& bytes);

// Runs a fixed command line built only from a test's own paths (reference tools such as exiftool
// and ffprobe) and returns its standard output; empty when it cannot be started.
std::string run_command(const std::string& command);

}  // namespace torvel::testing
