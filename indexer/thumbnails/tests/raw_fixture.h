// A minimal DNG for the camera-raw road: a little-endian TIFF whose IFD 0 carries the DNG version,
// the camera's make and model, an Orientation, and the embedded JPEG preview
// (JPEGInterchangeFormat), with one sub-IFD holding a small 16-bit CFA raw image, which is what LibRaw
// needs to accept the file as a raw.
#pragma once

#include <cstdint>
#include <vector>

namespace torvel::testing {

inline std::vector<std::uint8_t> minimal_dng(const std::vector<std::uint8_t>& preview_jpeg,
                                             std::uint16_t orientation) {
  constexpr std::uint32_t kRawW = 32, kRawH = 32;  // LibRaw refuses raws under 22 x 22
  std::vector<std::uint8_t> out;
  auto u16 = [&](std::uint32_t v) {
    out.push_back(v & 255);
    out.push_back((v >> 8) & 255);
  };
  auto u32 = [&](std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back((v >> s) & 255);
  };
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  // Layout: header (8) | IFD0 | sub-IFD | make | model | preview | raw.
  const char make[] = "Canon";
  const char model[] = "EOS Test";
  const std::uint32_t ifd0_entries = 9, sub_entries = 12;
  const std::uint32_t ifd0_at = 8;
  const std::uint32_t sub_at = ifd0_at + 2 + ifd0_entries * 12 + 4;
  const std::uint32_t make_at = sub_at + 2 + sub_entries * 12 + 4;
  const std::uint32_t model_at = make_at + sizeof make;
  const std::uint32_t preview_at = model_at + sizeof model;
  const std::uint32_t raw_at = preview_at + static_cast<std::uint32_t>(preview_jpeg.size());
  const std::uint32_t raw_bytes = kRawW * kRawH * 2;
  const Entry ifd0[ifd0_entries] = {
      {0x00FE, 4, 1, 1},                    // NewSubFileType: reduced image
      {0x010F, 2, sizeof make, make_at},    // Make
      {0x0110, 2, sizeof model, model_at},  // Model
      {0x0112, 3, 1, orientation},          // Orientation
      {0x014A, 4, 1, sub_at},               // SubIFDs
      {0x0201, 4, 1, preview_at},           // JPEGInterchangeFormat
      {0x0202, 4, 1, static_cast<std::uint32_t>(preview_jpeg.size())},
      {0xC612, 1, 4, 0x00000401},  // DNGVersion 1.4.0.0
      {0xC614, 2, 4, 0x00747374},  // UniqueCameraModel "tst"
  };
  const Entry sub[sub_entries] = {
      {0x00FE, 4, 1, 0},           // NewSubFileType: main image
      {0x0100, 4, 1, kRawW},       // ImageWidth
      {0x0101, 4, 1, kRawH},       // ImageLength
      {0x0102, 3, 1, 16},          // BitsPerSample
      {0x0103, 3, 1, 1},           // Compression: none
      {0x0106, 3, 1, 32803},       // PhotometricInterpretation: CFA
      {0x0111, 4, 1, raw_at},      // StripOffsets
      {0x0115, 3, 1, 1},           // SamplesPerPixel
      {0x0116, 4, 1, kRawH},       // RowsPerStrip
      {0x0117, 4, 1, raw_bytes},   // StripByteCounts
      {0x828D, 3, 2, 0x00020002},  // CFARepeatPatternDim 2 x 2
      {0x828E, 1, 4, 0x02010100},  // CFAPattern RGGB
  };
  out.insert(out.end(), {'I', 'I', 42, 0});
  u32(ifd0_at);
  auto write_ifd = [&](const Entry* entries, std::uint32_t n) {
    u16(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      u16(entries[i].tag);
      u16(entries[i].type);
      u32(entries[i].count);
      if (entries[i].type == 3 && entries[i].count == 1) {
        u16(entries[i].value);
        u16(0);
      } else {
        u32(entries[i].value);
      }
    }
    u32(0);
  };
  write_ifd(ifd0, ifd0_entries);
  write_ifd(sub, sub_entries);
  out.insert(out.end(), make, make + sizeof make);
  out.insert(out.end(), model, model + sizeof model);
  out.insert(out.end(), preview_jpeg.begin(), preview_jpeg.end());
  for (std::uint32_t i = 0; i < kRawW * kRawH; ++i) u16(1000 + (i % 7) * 100);
  return out;
}

}  // namespace torvel::testing
