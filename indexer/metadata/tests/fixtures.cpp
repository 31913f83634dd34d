/*
 * Builds small media files in memory as byte vectors, so that tests can state exactly which fields
 * a reader will see. Tags made by the small constructors go into a TiffSpec, tiff_block lays them
 * out, and the result is wrapped as a JPEG segment or a PNG chunk. Movie containers are built from
 * the inside out: a payload is joined with cat and then given its header by box or ebml, which is
 * how the sizes come out right. write_temp puts the bytes on disk for readers that need a path.
 */
#include "indexer/metadata/tests/fixtures.h"

#include <cstdio>

#include <turbojpeg.h>

#include <cstring>
#include <unistd.h>

namespace torvel::testing {
namespace {

// Overwrites bytes that are already there and does not grow the vector, so the caller must have
// resized it past at + 1.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
Bytes le32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

}  // namespace

// The count includes the closing NUL: "Cam" counts 4 and still fits inside an entry, while four
// letters make 5 bytes and are stored outside it.
Tag ascii(std::uint16_t tag, const std::string& s) {
  Bytes d(s.begin(), s.end());
  d.push_back(0);
  return {tag, 2, std::uint32_t(d.size()), d};
}
Tag u16(std::uint16_t tag, std::uint16_t v) { return {tag, 3, 1, {std::uint8_t(v), std::uint8_t(v >> 8)}}; }
Tag u32(std::uint16_t tag, std::uint32_t v) { return {tag, 4, 1, le32(v)}; }
// The count is the number of fractions, not of integers: three pairs give count 3 and 24 bytes of
// data.
Tag rationals(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> v) {
  Bytes d;
  for (auto [n, den] : v) {
    auto a = le32(n), b = le32(den);
    d.insert(d.end(), a.begin(), a.end());
    d.insert(d.end(), b.begin(), b.end());
  }
  return {tag, 5, std::uint32_t(v.size()), d};
}
Tag srational(std::uint16_t tag, std::int32_t num, std::int32_t den) {
  // The casts keep the two's complement bits, so the signed type changes nothing but the type code
  // set below.
  Tag t = rationals(tag, {{std::uint32_t(num), std::uint32_t(den)}});
  t.type = 10;
  return t;
}

// Works in two passes, because a directory's position is known only once it has been written.
// Pointers go in as zero placeholders, their slots are remembered, and the real offsets are
// patched in at the end.
Bytes tiff_block(const TiffSpec& desc) {
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  struct Pending {
    std::size_t slot;
    std::size_t ifd_index;
  };
  // The positions in this list, 0 to 3, are the directory numbers used by write_ifd, ifd_at and
  // pointer_slots.
  std::vector<std::vector<Tag>> ifds = {desc.ifd0, desc.exif, desc.gps, desc.ifd1};
  // The pointer entries must be added before IFD 0 is written, since its size depends on the
  // number of entries.
  if (!desc.exif.empty()) ifds[0].push_back(u32(0x8769, 0));
  if (!desc.gps.empty()) ifds[0].push_back(u32(0x8825, 0));
  if (!desc.thumbnail.empty()) {
    ifds[3].push_back(u32(0x0201, 0));
    ifds[3].push_back(u32(0x0202, std::uint32_t(desc.thumbnail.size())));
  }
  std::vector<std::size_t> ifd_at(4, 0);
  std::vector<std::pair<std::size_t, int>> pointer_slots;  // (value slot, target ifd or -1 thumb)
  std::size_t next_slot = 0;
  auto write_ifd = [&](int index) {
    const auto& tags = ifds[index];
    ifd_at[index] = out.size();
    const std::size_t base = out.size();
    // Reserves the count, the 12-byte entries and the 4-byte link, all zero. A link that is never
    // patched therefore ends the chain.
    out.resize(base + 2 + tags.size() * 12 + 4, 0);
    put16(out, base, std::uint16_t(tags.size()));
    // Values longer than 4 bytes wait here until the directory is complete, as they are placed
    // behind it. The pointers to the tags stay good because ifds no longer changes.
    std::vector<std::pair<std::size_t, const Tag*>> deferred;
    for (std::size_t i = 0; i < tags.size(); ++i) {
      const Tag& t = tags[i];
      const std::size_t e = base + 2 + i * 12;
      put16(out, e, t.tag);
      put16(out, e + 2, t.type);
      put32(out, e + 4, t.count);
      if (t.tag == 0x8769) pointer_slots.push_back({e + 8, 1});
      else if (t.tag == 0x8825) pointer_slots.push_back({e + 8, 2});
      else if (t.tag == 0x0201 && index == 3) pointer_slots.push_back({e + 8, -1});
      // Short values are stored in the slot itself from its first byte; the rest of the slot stays
      // zero.
      if (t.data.size() <= 4) std::memcpy(out.data() + e + 8, t.data.data(), t.data.size());
      else deferred.push_back({e + 8, &t});
    }
    if (index == 0 && !ifds[3].empty()) next_slot = base + 2 + tags.size() * 12;
    for (auto [slot, t] : deferred) {
      // The current end is where the value will start, so the offset must be written before the
      // value is appended.
      put32(out, slot, std::uint32_t(out.size()));
      out.insert(out.end(), t->data.begin(), t->data.end());
      // Keeps the next value or directory at an even offset, as TIFF requires.
      if (out.size() & 1) out.push_back(0);
    }
  };
  write_ifd(0);
  if (!desc.exif.empty()) write_ifd(1);
  if (!desc.gps.empty()) write_ifd(2);
  if (!ifds[3].empty()) {
    write_ifd(3);
    put32(out, next_slot, std::uint32_t(ifd_at[3]));
  }
  std::size_t thumb_at = 0;
  if (!desc.thumbnail.empty()) {
    // The thumbnail goes last, so its final byte is also the final byte of the block.
    thumb_at = out.size();
    out.insert(out.end(), desc.thumbnail.begin(), desc.thumbnail.end());
  }
  // By now each target has its place: -1 takes the thumbnail's position and other numbers their
  // directory's.
  for (auto [slot, target] : pointer_slots)
    put32(out, slot, std::uint32_t(target < 0 ? thumb_at : ifd_at[target]));
  return out;
}

Bytes encode_jpeg(int w, int h) {
  std::vector<unsigned char> rgb(std::size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(std::size_t(y) * w + x) * 3];
      p[0] = x < w / 2 ? 255 : 0;
      p[1] = 0;
      p[2] = x < w / 2 ? 0 : 255;
    }
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // With a null buffer and no flags the library allocates the output itself, so it must be copied
  // out and then released with tjFree.
  tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &buf, &size, TJSAMP_444, 90, 0);
  Bytes out(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

Bytes jpeg_with_exif(const Bytes& jpeg, const Bytes& tiff) {
  Bytes out = {0xFF, 0xD8, 0xFF, 0xE1};
  // The segment length counts its own two bytes and the 6-byte identifier: a 100-byte block gives
  // 108. It has 16 bits, so the block may hold at most 65527 bytes.
  const std::size_t len = 2 + 6 + tiff.size();
  out.push_back(std::uint8_t(len >> 8));
  out.push_back(std::uint8_t(len));
  const char id[6] = {'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), id, id + 6);
  out.insert(out.end(), tiff.begin(), tiff.end());
  // Leaves out the picture's own start marker, which was already written at the front.
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

Bytes be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
Bytes be16(std::uint16_t v) { return {std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes png_with_exif(std::uint32_t w, std::uint32_t h, const Bytes& tiff) {
  auto chunk = [](const char* type, const Bytes& data) {
    // The length covers the data alone, and the checksum is a constant zero, so these files suit
    // readers that do not verify it.
    return cat({be32(std::uint32_t(data.size())), Bytes(type, type + 4), data, be32(0)});
  };
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out = cat({out, chunk("IHDR", cat({be32(w), be32(h), {8, 2, 0, 0, 0}}))});
  // The chunk holds the bare TIFF block, without the "Exif" identifier that a JPEG segment needs.
  if (!tiff.empty()) out = cat({out, chunk("eXIf", tiff)});
  return cat({out, chunk("IEND", {})});
}

Bytes box(const char* type, const Bytes& payload) {
  // The size includes the 8 header bytes, so an empty box has size 8.
  return cat({be32(std::uint32_t(8 + payload.size())), Bytes(type, type + 4), payload});
}

Bytes ebml(std::uint32_t id, const Bytes& payload) {
  Bytes out;
  // Leading zero bytes of the identifier are dropped, as its length is encoded in its first byte:
  // 0xAE takes one byte and 0x1A45DFA3 four.
  for (int shift = 24; shift >= 0; shift -= 8)
    if ((id >> shift) || !out.empty()) out.push_back(std::uint8_t(id >> shift));
  // 8-byte size field.
  out.push_back(0x01);
  // The leading 01 announces a size of eight bytes, which leaves these seven for the number,
  // highest first.
  for (int shift = 48; shift >= 0; shift -= 8) out.push_back(std::uint8_t(payload.size() >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
Bytes ebml_uint(std::uint32_t id, std::uint64_t v) {
  Bytes d;
  // Uses all eight bytes even for small numbers, which EBML allows.
  for (int shift = 56; shift >= 0; shift -= 8) d.push_back(std::uint8_t(v >> shift));
  return ebml(id, d);
}

Bytes mp4(std::uint32_t creation, std::uint32_t timescale, std::uint32_t duration, std::uint32_t w,
          std::uint32_t h, const Bytes& extra_moov) {
  // Version 0 uses 32-bit times, so the timescale lands at 12 and the duration at 16 of the
  // 100-byte payload.
  Bytes mvhd =
      cat({Bytes{0, 0, 0, 0}, be32(creation), be32(creation), be32(timescale), be32(duration), Bytes(80, 0)});
  // Width and height are 16.16 fixed-point numbers, hence the shift: 1920 becomes 0x07800000.
  // Sides must stay below 65536.
  Bytes tkhd = cat({Bytes{0, 0, 0, 3}, be32(creation), be32(creation), be32(1), be32(0), be32(duration),
                    Bytes(8, 0), Bytes(8, 0), Bytes(36, 0), be32(w << 16), be32(h << 16)});
  Bytes hdlr = cat({Bytes(8, 0), Bytes{'v', 'i', 'd', 'e'}, Bytes(12, 0), Bytes{0}});
  Bytes trak = box("trak", cat({box("tkhd", tkhd), box("mdia", box("hdlr", hdlr))}));
  Bytes ftyp = box("ftyp", cat({Bytes{'i', 's', 'o', 'm'}, be32(512), Bytes{'i', 's', 'o', 'm'}}));
  // The extra bytes become siblings of the track inside moov, so they must be whole boxes.
  return cat({ftyp, box("moov", cat({box("mvhd", mvhd), trak, extra_moov}))});
}

std::filesystem::path write_temp(const std::string& name, const Bytes& bytes) {
  // Made once per process and named by its process id, so test programs running side by side do
  // not overwrite each other's files. Within one process, a repeated name replaces the earlier
  // file.
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("torvel-metadata-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  const auto path = dir / name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the path is handed to a reader.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The exit status is not passed on, so a command that fails still returns whatever it had
    // printed.
    pclose(p);
  }
  return out;
}

}  // namespace torvel::testing
