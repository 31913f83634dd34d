// Test pictures built in memory: solid and marked RGB images, and their files in every format the
// decoders read (PNG, BMP, TGA and JPEG through the helpers or stb_image_write, WebP through libwebp,
// GIF and Photoshop documents written here), with EXIF orientation blocks for JPEG, PNG, TIFF and
// HEIF. Shared by the imaging and the thumbnail tests.
#pragma once

#include <webp/encode.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "indexer/imaging/image_types.h"
#include "indexer/imaging/jpeg_codec.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif

namespace torvel::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

Rgb8Image solid_image(std::uint32_t w, std::uint32_t h, Rgb c) {
  Rgb8Image img{w, h, {}};
  img.pixels.resize(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    img.pixels[i * 3] = c.r;
    img.pixels[i * 3 + 1] = c.g;
    img.pixels[i * 3 + 2] = c.b;
  }
  return img;
}

// Blue, with its top-left quarter (w/4 x h/4... precisely the first w/4 columns of the first h/4
// rows) red, so that every orientation moves the mark to a corner of its own.
Rgb8Image marked_image(std::uint32_t w, std::uint32_t h) {
  Rgb8Image img = solid_image(w, h, {0, 0, 255});
  for (std::uint32_t y = 0; y < h / 4; ++y)
    for (std::uint32_t x = 0; x < w / 4; ++x) {
      std::uint8_t* p = &img.pixels[(std::size_t{y} * w + x) * 3];
      p[0] = 255;
      p[1] = 0;
      p[2] = 0;
    }
  return img;
}

Rgb pixel(const Rgb8Image& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 3];
  return {p[0], p[1], p[2]};
}

bool reddish(Rgb p) { return p.r > 180 && p.b < 80; }
bool bluish(Rgb p) { return p.b > 180 && p.r < 80; }

// Which corner holds the red mark: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right; -1 none.
int mark_corner(const Rgb8Image& img) {
  const std::uint32_t w = img.width, h = img.height;
  const std::uint32_t xs[2] = {w / 16, w - 1 - w / 16};
  const std::uint32_t ys[2] = {h / 16, h - 1 - h / 16};
  int found = -1;
  for (int c = 0; c < 4; ++c) {
    if (reddish(pixel(img, xs[c & 1], ys[c >> 1]))) {
      if (found != -1) return -1;
      found = c;
    }
  }
  return found;
}

void append_to_vector(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

Bytes png_file(const Rgb8Image& img, int channels = 3) {
  Bytes out;
  std::vector<std::uint8_t> src = img.pixels;
  if (channels == 4) {  // add a half-transparent alpha
    src.clear();
    for (std::size_t i = 0; i < img.pixels.size(); i += 3) {
      src.insert(src.end(), {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], 128});
    }
  } else if (channels == 1) {
    src.clear();
    for (std::size_t i = 0; i < img.pixels.size(); i += 3) src.push_back(img.pixels[i]);
  }
  stbi_write_png_to_func(append_to_vector, &out, int(img.width), int(img.height), channels, src.data(),
                         int(img.width) * channels);
  return out;
}
Bytes bmp_file(const Rgb8Image& img) {
  Bytes out;
  stbi_write_bmp_to_func(append_to_vector, &out, int(img.width), int(img.height), 3, img.pixels.data());
  return out;
}
Bytes tga_file(const Rgb8Image& img) {
  Bytes out;
  stbi_write_tga_to_func(append_to_vector, &out, int(img.width), int(img.height), 3, img.pixels.data());
  return out;
}
Bytes jpeg_file(const Rgb8Image& img, int quality = 95) { return *encode_jpeg(img, quality); }
Bytes webp_file(const Rgb8Image& img) {
  std::uint8_t* out = nullptr;
  const std::size_t n =
      WebPEncodeLosslessRGB(img.pixels.data(), int(img.width), int(img.height), int(img.width) * 3, &out);
  Bytes bytes(out, out + n);
  WebPFree(out);
  return bytes;
}

// A GIF whose LZW stream uses only literal 9-bit codes (a clear code every 254 literals keeps the
// code width at 9), with a palette of the image's distinct colours (at most 256).
Bytes gif_file(const Rgb8Image& img) {
  std::vector<Rgb> palette;
  std::vector<std::uint8_t> index;
  for (std::size_t i = 0; i < img.pixels.size(); i += 3) {
    Rgb c{img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]};
    std::size_t k = 0;
    while (k < palette.size() && !(palette[k].r == c.r && palette[k].g == c.g && palette[k].b == c.b)) ++k;
    if (k == palette.size()) palette.push_back(c);
    index.push_back(static_cast<std::uint8_t>(k));
  }
  palette.resize(256);
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  auto u16 = [&](unsigned v) {
    out.push_back(v & 255);
    out.push_back((v >> 8) & 255);
  };
  u16(img.width);
  u16(img.height);
  out.insert(out.end(), {0xF7, 0, 0});  // global table of 256 entries
  for (const Rgb& c : palette) out.insert(out.end(), {c.r, c.g, c.b});
  out.push_back(0x2C);
  u16(0);
  u16(0);
  u16(img.width);
  u16(img.height);
  out.push_back(0);
  out.push_back(8);  // minimum code size
  std::vector<std::uint8_t> stream;
  std::uint32_t acc = 0;
  int bits = 0;
  auto put = [&](unsigned code) {
    acc |= code << bits;
    bits += 9;
    while (bits >= 8) {
      stream.push_back(acc & 255);
      acc >>= 8;
      bits -= 8;
    }
  };
  put(256);
  int since_clear = 0;
  for (std::uint8_t v : index) {
    if (since_clear == 254) {
      put(256);
      since_clear = 0;
    }
    put(v);
    ++since_clear;
  }
  put(257);
  if (bits > 0) stream.push_back(acc & 255);
  for (std::size_t at = 0; at < stream.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, stream.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), stream.begin() + at, stream.begin() + at + n);
  }
  out.push_back(0);
  out.push_back(0x3B);
  return out;
}

void put_be16(Bytes& b, unsigned v) {
  b.push_back((v >> 8) & 255);
  b.push_back(v & 255);
}
void put_be32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back((v >> s) & 255);
}

struct PsdSpec {
  std::uint32_t width = 4, height = 4;
  std::uint16_t version = 1, channels = 3, depth = 8, mode = 3;
  std::uint16_t compression = 0;   // 0 raw, 1 PackBits, 2 ZIP (refused by the reader)
  std::vector<std::uint8_t> rgba;  // width * height * 4; empty: opaque mid grey
};

// PackBits of one row as literal runs of at most 128 bytes.
Bytes packbits(const std::uint8_t* row, std::size_t n) {
  Bytes out;
  for (std::size_t at = 0; at < n; at += 128) {
    const std::size_t k = std::min<std::size_t>(128, n - at);
    out.push_back(static_cast<std::uint8_t>(k - 1));
    out.insert(out.end(), row + at, row + at + k);
  }
  return out;
}

Bytes psd_file(PsdSpec s) {
  const std::size_t plane = std::size_t{s.width} * s.height;
  if (s.rgba.empty()) {
    s.rgba.assign(plane * 4, 128);
    for (std::size_t i = 0; i < plane; ++i) s.rgba[i * 4 + 3] = 255;
  }
  Bytes b = {'8', 'B', 'P', 'S'};
  put_be16(b, s.version);
  b.insert(b.end(), 6, 0);
  put_be16(b, s.channels);
  put_be32(b, s.height);
  put_be32(b, s.width);
  put_be16(b, s.depth);
  put_be16(b, s.mode);
  put_be32(b, 0);  // colour-mode data
  put_be32(b, 0);  // image resources
  put_be32(b, 0);  // layers and masks
  put_be16(b, s.compression);
  std::vector<Bytes> planes(s.channels, Bytes(plane, 0));
  for (std::size_t c = 0; c < s.channels; ++c)
    for (std::size_t i = 0; i < plane; ++i) planes[c][i] = c < 4 ? s.rgba[i * 4 + c] : 0;
  if (s.compression == 1) {
    std::vector<Bytes> rows;
    for (std::size_t c = 0; c < s.channels; ++c)
      for (std::size_t y = 0; y < s.height; ++y) rows.push_back(packbits(&planes[c][y * s.width], s.width));
    for (const Bytes& r : rows) put_be16(b, static_cast<unsigned>(r.size()));
    for (const Bytes& r : rows) b.insert(b.end(), r.begin(), r.end());
  } else {
    for (const Bytes& p : planes) b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

// A little-endian TIFF block whose IFD 0 holds one Orientation entry of `type` (1 BYTE, 3 SHORT,
// 4 LONG, or anything else) with `count` values.
Bytes exif_tiff(std::uint32_t value, std::uint16_t type = 3, std::uint32_t count = 1, bool big_endian = false) {
  Bytes t;
  auto u16 = [&](unsigned v) {
    if (big_endian) put_be16(t, v);
    else {
      t.push_back(v & 255);
      t.push_back((v >> 8) & 255);
    }
  };
  auto u32 = [&](std::uint32_t v) {
    if (big_endian) put_be32(t, v);
    else
      for (int s = 0; s < 32; s += 8) t.push_back((v >> s) & 255);
  };
  t.insert(t.end(), big_endian ? std::initializer_list<std::uint8_t>{'M', 'M'}
                               : std::initializer_list<std::uint8_t>{'I', 'I'});
  u16(42);
  u32(8);
  u16(2);
  u16(0x010F);  // Make, ASCII, ignored
  u16(2);
  u32(4);
  t.insert(t.end(), {'a', 'b', 'c', 0});
  u16(0x0112);
  u16(type);
  u32(count);
  if (type == 3) {
    u16(value);
    u16(0);
  } else if (type == 4) {
    u32(value);
  } else if (type == 1) {
    t.insert(t.end(), {static_cast<std::uint8_t>(value), 0, 0, 0});
  } else {
    u32(value);
  }
  u32(0);
  return t;
}

Bytes jpeg_with_exif(const Bytes& jpeg, const Bytes& tiff) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), {0xFF, 0xE1});
  put_be16(out, static_cast<unsigned>(tiff.size() + 8));
  out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0});
  out.insert(out.end(), tiff.begin(), tiff.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return c ^ 0xFFFFFFFFu;
}

// Inserts an eXIf chunk just before IEND.
Bytes png_with_exif(const Bytes& png, const Bytes& tiff) {
  const std::size_t iend = png.size() - 12;
  Bytes out(png.begin(), png.begin() + iend);
  Bytes chunk = {'e', 'X', 'I', 'f'};
  chunk.insert(chunk.end(), tiff.begin(), tiff.end());
  put_be32(out, static_cast<std::uint32_t>(tiff.size()));
  out.insert(out.end(), chunk.begin(), chunk.end());
  put_be32(out, crc32(chunk.data(), chunk.size()));
  out.insert(out.end(), png.begin() + iend, png.end());
  return out;
}

// A minimal HEIF-shaped file: ftyp, a meta box whose iinf names item 1 as "Exif" and whose iloc
// points at it, and an mdat holding the 4-byte header offset and the TIFF block.
Bytes heif_with_exif(const Bytes& tiff) {
  auto box = [](const char* type, const Bytes& body) {
    Bytes b;
    put_be32(b, static_cast<std::uint32_t>(body.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  Bytes ftyp = box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
  Bytes infe_body = {2, 0, 0, 0};
  put_be16(infe_body, 1);
  put_be16(infe_body, 0);
  infe_body.insert(infe_body.end(), {'E', 'x', 'i', 'f', 0});
  Bytes iinf_body = {0, 0, 0, 0};
  put_be16(iinf_body, 1);
  Bytes infe = box("infe", infe_body);
  iinf_body.insert(iinf_body.end(), infe.begin(), infe.end());
  Bytes iinf = box("iinf", iinf_body);
  Bytes exif_data;
  put_be32(exif_data, 0);
  exif_data.insert(exif_data.end(), tiff.begin(), tiff.end());
  // iloc version 0, offset and length 4 bytes each, no base offset; offset patched below.
  Bytes iloc_body = {0, 0, 0, 0, 0x44, 0x00};
  put_be16(iloc_body, 1);  // item count
  put_be16(iloc_body, 1);  // item id
  put_be16(iloc_body, 0);  // data reference
  put_be16(iloc_body, 1);  // extent count
  const std::size_t offset_at = iloc_body.size();
  put_be32(iloc_body, 0);
  put_be32(iloc_body, static_cast<std::uint32_t>(exif_data.size()));
  Bytes iloc = box("iloc", iloc_body);
  Bytes meta_body = {0, 0, 0, 0};
  meta_body.insert(meta_body.end(), iinf.begin(), iinf.end());
  const std::size_t iloc_at = meta_body.size();
  meta_body.insert(meta_body.end(), iloc.begin(), iloc.end());
  Bytes meta = box("meta", meta_body);
  Bytes file = ftyp;
  const std::size_t meta_at = file.size();
  file.insert(file.end(), meta.begin(), meta.end());
  Bytes mdat = box("mdat", exif_data);
  const std::uint32_t data_offset = static_cast<std::uint32_t>(file.size() + 8);
  file.insert(file.end(), mdat.begin(), mdat.end());
  const std::size_t patch = meta_at + 8 + iloc_at + 8 + offset_at;
  for (int i = 0; i < 4; ++i) file[patch + i] = (data_offset >> (24 - 8 * i)) & 255;
  return file;
}

}  // namespace
}  // namespace torvel::testing

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
