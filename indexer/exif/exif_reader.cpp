// The EXIF block reader: the IFD walk over a TIFF block, the value decoding by field type, the
// printable forms and the EXIF date-time parser, and the lookups of the TIFF block inside the
// photo containers.
#include "indexer/exif/exif_reader.h"

#include <array>
#include <charconv>
#include <cstring>

#include "indexer/bmff/cr3_boxes.h"
#include "indexer/bmff/heif_items.h"
#include "indexer/exif/exif_format.h"
#include "indexer/exif/exif_walker.h"
#include "indexer/files/container_kind.h"
#include "indexer/files/jpeg_segments.h"
#include "library/core/civil_date.h"

namespace torvel {
namespace {

// Caps that keep a hostile block from costing more than a few megabytes: one value, and all values
// of one block together. Values beyond them are dropped, as if the tag were absent.
constexpr std::uint64_t kMaxValueBytes = 256u << 10;
// Large enough for eight values of the maximum size. Only values stored outside their directory
// entry are charged to it; those of four bytes or fewer sit in the entry and cost nothing.
constexpr std::uint64_t kMaxBlockValueBytes = 2u << 20;
// A PNG or WebP EXIF chunk, a HEIF Exif item and a CR3 metadata box are read whole into memory.
constexpr std::uint64_t kMaxExifChunk = 16u << 20;

// The state of one pass over one TIFF block, shared by the directories that walk_ifd reads, so the
// value budget and the list of visited directories cover the block as a whole. It borrows the
// source, which must outlive it.
struct Walk {
  const ByteSource& src;
  ByteExtent block;
  // Only a placeholder until ExifWalker::walk has read the byte-order mark; u16 and u32 depend on
  // it.
  bool be = false;
  std::uint64_t value_budget = kMaxBlockValueBytes;
  // Offsets of the directories entered so far, relative to the block.
  std::vector<std::uint32_t> visited;

  std::uint16_t u16(const std::uint8_t* p) const { return be ? load_be16(p) : load_le16(p); }
  std::uint32_t u32(const std::uint8_t* p) const { return be ? load_be32(p) : load_le32(p); }

  // Offsets count from the start of the block, as TIFF stores them, and a read past its end fails
  // even where the file goes on. Testing `off` first keeps the subtraction from wrapping below
  // zero.
  bool read(std::uint64_t off, std::span<std::uint8_t> out) const {
    if (off > block.length || out.size() > block.length - off) return false;
    return src.read(block.offset + off, out);
  }
};

// Copies `count` values out of `p`, so the result stays valid after the buffer is reused. `p` must
// hold count times tiff_type_size(type) bytes; walk_ifd ensures this and has already bounded the
// size, which also bounds the allocations here. A count of 0 gives an empty list.
ExifValue decode(const Walk& w, std::uint16_t type, std::uint32_t count, const std::uint8_t* p) {
  switch (type) {
    case 1:
    case 6:
    case 7: return std::vector<std::uint8_t>(p, p + count);
    case 2: {
      std::vector<std::string> strings;
      std::size_t start = 0;
      // The loop runs one step past the last byte so that a final string without a terminator is
      // kept too: "ab\0cd" gives "ab" and "cd". p[count] is never read, because i == count is
      // tested first.
      for (std::size_t i = 0; i <= count; ++i) {
        if (i == count || p[i] == 0) {
          strings.emplace_back(reinterpret_cast<const char*>(p) + start, i - start);
          start = i + 1;
        }
      }
      // NUL padding and the terminator leave empty strings behind; they are not values.
      while (!strings.empty() && strings.back().empty()) strings.pop_back();
      // Empty strings between others remain, so a value keeps its position: "\0bob\0" gives "" and
      // "bob".
      return strings;
    }
    case 3: {
      std::vector<std::uint16_t> v(count);
      for (std::uint32_t i = 0; i < count; ++i) v[i] = w.u16(p + 2 * i);
      return v;
    }
    case 4:
    case 13: {
      std::vector<std::uint32_t> v(count);
      for (std::uint32_t i = 0; i < count; ++i) v[i] = w.u32(p + 4 * i);
      return v;
    }
    case 5: {
      std::vector<URational> v(count);
      for (std::uint32_t i = 0; i < count; ++i) v[i] = {w.u32(p + 8 * i), w.u32(p + 8 * i + 4)};
      return v;
    }
    case 10: {
      std::vector<SRational> v(count);
      for (std::uint32_t i = 0; i < count; ++i)
        v[i] = {static_cast<std::int32_t>(w.u32(p + 8 * i)), static_cast<std::int32_t>(w.u32(p + 8 * i + 4))};
      return v;
    }
    case 8: {
      std::vector<std::int16_t> v(count);
      for (std::uint32_t i = 0; i < count; ++i) v[i] = static_cast<std::int16_t>(w.u16(p + 2 * i));
      return v;
    }
    case 9: {
      std::vector<std::int32_t> v(count);
      for (std::uint32_t i = 0; i < count; ++i) v[i] = static_cast<std::int32_t>(w.u32(p + 4 * i));
      return v;
    }
    case 11: {
      std::vector<double> v(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t bits = w.u32(p + 4 * i);
        float f;
        std::memcpy(&f, &bits, 4);
        v[i] = f;
      }
      return v;
    }
    // walk_ifd skips types of unknown size, so only 12 arrives here. A type added to
    // tiff_type_size needs its own case above, or it would be read as eight bytes per value,
    // whatever its real size.
    default: {  // 12, DOUBLE
      std::vector<double> v(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t bits =
            w.be ? load_be64(p + 8 * i) : (std::uint64_t(load_le32(p + 8 * i + 4)) << 32 | load_le32(p + 8 * i));
        std::memcpy(&v[i], &bits, 8);
      }
      return v;
    }
  }
}

// Where one directory says its EXIF and GPS directories start; unset when it has no such pointer.
struct SubIfds {
  std::optional<std::uint32_t> exif, gps;
};

// Reads one directory into `out`; returns the offset of the next directory (0 for none), or
// nothing when the directory itself cannot be read or was seen before.
std::optional<std::uint32_t> walk_ifd(Walk& w, std::uint32_t offset, std::uint8_t ifd, TagGroup group,
                                      ExifData& out, std::vector<ExifData::Entry>& entries, SubIfds* subs) {
  // Offsets come from the file and may form a loop, so a directory is entered once per block. This
  // also drops a sub-directory that IFD 1 shares with IFD 0: its entries are listed under IFD 0
  // only.
  for (auto seen : w.visited)
    if (seen == offset) return std::nullopt;
  w.visited.push_back(offset);
  std::array<std::uint8_t, 2> nb;
  if (!w.read(offset, nb)) return std::nullopt;
  const std::uint32_t n = w.u16(nb.data());
  // A directory cut short by the end of the block keeps the entries that fit.
  const std::uint64_t avail = (w.block.length - offset - 2) / 12;
  // With a block of 100 bytes, a directory at 8 and a claimed 20 entries, (100 - 8 - 2) / 12
  // leaves room for 7. The subtraction cannot wrap, since the two count bytes were just read from
  // inside the block.
  const std::uint32_t fit = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, avail));
  std::vector<std::uint8_t> table(std::size_t(fit) * 12);
  if (!w.read(std::uint64_t(offset) + 2, table)) return std::nullopt;
  (void)out;
  // Reused from entry to entry; decode copies out of it before the next resize.
  std::vector<std::uint8_t> buf;
  for (std::uint32_t i = 0; i < fit; ++i) {
    const std::uint8_t* e = table.data() + i * 12;
    const std::uint16_t tag = w.u16(e);
    const std::uint16_t type = w.u16(e + 2);
    const std::uint32_t count = w.u32(e + 4);
    const unsigned tsize = tiff_type_size(type);
    // Without a size there is no telling whether the value is in the entry or elsewhere, so the
    // entry is passed over and the rest of the directory still read.
    if (tsize == 0) continue;
    // Widened to 64 bits first: a count near 2^32 times 8 would wrap in 32 bits and slip under the
    // caps below.
    const std::uint64_t bytes = std::uint64_t(count) * tsize;
    // Pointers are noted for the caller to follow and not listed as entries; if one is repeated,
    // the last wins. With `subs` null, as in the EXIF and GPS directories, the same tags are
    // stored like any other, so nesting ends there.
    if (subs && count >= 1 && (type == kTiffTypeLong || type == kTiffTypeIfd) &&
        (tag == kExifIfdPointerTag || tag == kGpsIfdPointerTag)) {
      (tag == kExifIfdPointerTag ? subs->exif : subs->gps) = w.u32(e + 8);
      continue;
    }
    const std::uint8_t* p = e + 8;
    // Up to four bytes sit in the entry's own last field, for example two SHORTs; anything larger
    // is stored elsewhere and the field holds its offset. An unreadable or oversized value loses
    // only its own entry.
    if (bytes > 4) {
      if (bytes > kMaxValueBytes || bytes > w.value_budget) continue;
      buf.resize(static_cast<std::size_t>(bytes));
      if (!w.read(w.u32(e + 8), buf)) continue;
      // Charged only after a successful read, so entries with bad offsets do not use up the budget
      // of good ones.
      w.value_budget -= bytes;
      p = buf.data();
    }
    entries.push_back({group, ifd, tag, decode(w, type, count, p)});
  }
  std::array<std::uint8_t, 4> next;
  // The link to the next directory follows the last claimed entry, so it is looked for only when
  // all entries fitted. A cut-short directory ends the chain with 0, which is still a success.
  if (fit == n && w.read(std::uint64_t(offset) + 2 + std::uint64_t(n) * 12, next)) return w.u32(next.data());
  return 0;
}

// The shortest decimal digits that read back as the same double, without an exponent: 2.0 gives
// "2". A FLOAT was widened first, so 0.1f shows as 0.10000000149011612. The buffer holds the
// longest fixed form, over 300 characters for the extreme exponents.
std::string shortest(double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

// Quotes the string and keeps the output printable ASCII whatever the bytes are: a quote or
// backslash gets a backslash, and other bytes become hex, so a UTF-8 "é" comes out as \xc3\xa9.
void append_escaped(std::string& out, const std::string& s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  out += '"';
}

// A PNG or WebP chunk's TIFF block. Some writers keep the JPEG segment's "Exif\0\0" in front of
// the TIFF header there.
ByteExtent without_exif_prefix(const ByteSource& src, ByteExtent chunk) {
  // A chunk shorter than six bytes, or one that starts otherwise, is returned unchanged; whether
  // it holds a TIFF header is left to ExifWalker::walk.
  std::array<std::uint8_t, 6> id;
  if (chunk.length >= 6 && src.read(chunk.offset, id) && std::memcmp(id.data(), "Exif\0\0", 6) == 0) {
    chunk.offset += 6;
    chunk.length -= 6;
  }
  return chunk;
}

}  // namespace

// Checks the header, then reads IFD 0, IFD 1 and their sub-directories in that order, appending to
// `out`, so several blocks can be gathered in one ExifData. Only a bad header or an unreadable IFD
// 0 makes it fail, and then no entry has been added; failures further on just leave those entries
// out.
bool ExifWalker::walk(const ByteSource& src, ByteExtent block, TagGroup group, ExifData& out) {
  if (block.offset > src.size() || block.length > src.size() - block.offset) return false;
  Walk w{src, block, false, kMaxBlockValueBytes, {}};
  std::array<std::uint8_t, 8> head;
  if (!w.read(0, head)) return false;
  // Little-endian magic 42, and the variants of two raw formats: "RO"/"RS" (ORF), 0x55 (RW2).
  const bool le_magic = (head[2] == 42 && head[3] == 0) || (head[2] == 'R' && head[3] == 'O') ||
                        (head[2] == 'R' && head[3] == 'S') || (head[2] == 0x55 && head[3] == 0);
  if (head[0] == 'I' && head[1] == 'I' && le_magic) {
    w.be = false;
  } else if (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42) {
    w.be = true;
  } else {
    return false;
  }
  out.big_endian_ = w.be;
  const std::uint32_t ifd0 = w.u32(head.data() + 4);
  // Blocks of the Exif and Gps groups are a single directory: no pointers are collected from them
  // and no next directory is followed.
  SubIfds subs0;
  auto next = walk_ifd(w, ifd0, 0, group, out, out.entries_, group == TagGroup::Tiff ? &subs0 : nullptr);
  if (!next) return false;
  SubIfds subs1;
  // The offset returned for IFD 1 is ignored, so later directories in the chain are not read.
  if (*next != 0 && group == TagGroup::Tiff) walk_ifd(w, *next, 1, TagGroup::Tiff, out, out.entries_, &subs1);
  // Sub-directory entries carry the number of the directory that pointed to them, which is how
  // find tells the photo's EXIF data from that of IFD 1.
  for (auto [subs, ifd] : {std::pair{&subs0, std::uint8_t(0)}, std::pair{&subs1, std::uint8_t(1)}}) {
    if (subs->exif) walk_ifd(w, *subs->exif, ifd, TagGroup::Exif, out, out.entries_, nullptr);
    if (subs->gps) walk_ifd(w, *subs->gps, ifd, TagGroup::Gps, out, out.entries_, nullptr);
  }
  return true;
}

// The first match in reading order wins when a tag is repeated. The pointer goes into entries_ and
// is invalidated when more entries are added.
const ExifValue* ExifData::find(TagGroup group, std::uint16_t tag, int ifd) const {
  for (const auto& e : entries_)
    if (e.tag == tag && e.group == group && e.ifd == ifd) return &e.value;
  return nullptr;
}

// A missing or non-integer entry counts as 1, the upright orientation. The number is not limited
// to 1 to 8, so callers must handle others; larger LONGs are clamped to 0xFFFF, as a plain cast
// would turn 65537 into 1.
std::uint16_t exif_orientation(const ExifData& exif) {
  const ExifValue* value = exif.find(TagGroup::Tiff, kOrientationTag);
  if (!value) return 1;
  const std::optional<std::uint32_t> first = first_unsigned(*value);
  if (!first) return 1;
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(*first, 0xFFFF));
}

// Signed 16- and 32-bit integers, rationals, floating-point values and text give nothing, as does
// an empty list.
std::optional<std::uint32_t> first_unsigned(const ExifValue& value) {
  if (auto* b = std::get_if<std::vector<std::uint8_t>>(&value); b && !b->empty()) return (*b)[0];
  if (auto* s = std::get_if<std::vector<std::uint16_t>>(&value); s && !s->empty()) return (*s)[0];
  if (auto* l = std::get_if<std::vector<std::uint32_t>>(&value); l && !l->empty()) return (*l)[0];
  return std::nullopt;
}

// Joins the values with ", ". Rationals are shown as stored, not reduced or divided, so 10/2500
// stays "10/2500" and a zero denominator does no harm. An empty list gives an empty string.
std::string printable_form(const ExifValue& value) {
  std::string out;
  auto sep = [&](bool first) {
    if (!first) out += ", ";
  };
  std::visit(
      [&](const auto& list) {
        bool first = true;
        for (const auto& v : list) {
          sep(first);
          first = false;
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>) {
            append_escaped(out, v);
          } else if constexpr (std::is_same_v<V, URational> || std::is_same_v<V, SRational>) {
            out += std::to_string(v.num);
            out += '/';
            out += std::to_string(v.den);
          } else if constexpr (std::is_same_v<V, double>) {
            out += shortest(v);
          } else {
            out += std::to_string(static_cast<long long>(v));
          }
        }
      },
      value);
  return out;
}

// Takes "YYYY:MM:DD HH:MM:SS" and returns milliseconds, with no time zone applied. Characters
// after the 19th are ignored.
std::optional<std::int64_t> parse_exif_datetime(std::string_view t) {
  if (t.size() < 19) return std::nullopt;
  for (int i = 0; i < 19; ++i) {
    const char c = t[i];
    if (i == 4 || i == 7 || i == 13 || i == 16) {
      if (c != ':') return std::nullopt;
    } else if (i == 10) {
      if (c != ' ') return std::nullopt;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  auto num = [&](int at, int len) {
    int v = 0;
    for (int i = 0; i < len; ++i) v = v * 10 + (t[at + i] - '0');
    return v;
  };
  const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  // The all-zero date that cameras write for an unset clock fails here on its month. The month
  // must be checked before it indexes kDays.
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || s > 59 || d < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
  const std::int64_t days = days_from_civil(y, unsigned(mo), unsigned(d));
  // 12:30:05 adds 43200 + 1800 + 5 = 45005 seconds to the day's start.
  return ((days * 86400) + h * 3600 + mi * 60 + s) * 1000;
}

std::optional<ByteExtent> jpeg_exif_range(const ByteSource& src, std::uint64_t start) {
  std::optional<ByteExtent> found;
  walk_jpeg_segments(src, start, [&](std::uint8_t marker, ByteExtent payload) {
    // The shortest useful payload is the six-byte identifier and an eight-byte TIFF header. APP1
    // also carries XMP, hence the check of the identifier.
    if (marker != 0xE1 || payload.length < 6 + 8) return true;
    std::array<std::uint8_t, 6> id;
    if (!src.read(payload.offset, id) || std::memcmp(id.data(), "Exif\0\0", 6) != 0) return true;
    const ByteExtent tiff{payload.offset + 6, payload.length - 6};
    if (tiff.offset + tiff.length <= src.size()) found = tiff;
    return false;
  });
  return found;
}

std::optional<ByteExtent> png_exif_range(const ByteSource& src) {
  static const std::uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::array<std::uint8_t, 8> b;
  if (!src.read(0, b) || std::memcmp(b.data(), kSig, 8) != 0) return std::nullopt;
  std::uint64_t pos = 8;
  while (src.read(pos, b)) {
    const std::uint64_t len = load_be32(b.data());
    // The type is tested before the length is used, and `len` is compared with what remains so
    // that the sum cannot overflow. The eight bytes just read guarantee that size - pos - 8 is not
    // negative.
    if (std::memcmp(b.data() + 4, "eXIf", 4) == 0) {
      if (len > src.size() - pos - 8) return std::nullopt;
      return without_exif_prefix(src, ByteExtent{pos + 8, len});
    }
    if (std::memcmp(b.data() + 4, "IEND", 4) == 0) return std::nullopt;
    // Length, type and checksum take 12 bytes around the data, so even an empty chunk moves the
    // loop forward.
    pos += 12 + len;  // cannot overflow: len < 2^32
  }
  return std::nullopt;
}

std::optional<ByteExtent> webp_exif_range(const ByteSource& src) {
  std::array<std::uint8_t, 12> h;
  if (!src.read(0, h) || std::memcmp(h.data(), "RIFF", 4) != 0 || std::memcmp(h.data() + 8, "WEBP", 4) != 0)
    return std::nullopt;
  // The RIFF size counts from byte 8. The smaller of it and the real size is the limit, so neither
  // a truncated file nor data appended after the container is searched.
  const std::uint64_t end = std::min<std::uint64_t>(src.size(), 8 + std::uint64_t(load_le32(h.data() + 4)));
  std::uint64_t pos = 12;
  std::array<std::uint8_t, 8> c;
  while (pos + 8 <= end && src.read(pos, c)) {
    const std::uint64_t len = load_le32(c.data() + 4);
    if (std::memcmp(c.data(), "EXIF", 4) == 0) {
      if (len > end - pos - 8) return std::nullopt;
      return without_exif_prefix(src, ByteExtent{pos + 8, len});
    }
    // Chunks are padded to an even length that `len` does not include: 5 bytes of data advance by
    // 8 + 5 + 1 = 14.
    pos += 8 + len + (len & 1);
  }
  return std::nullopt;
}

std::optional<ByteExtent> raf_exif_range(const ByteSource& src) {
  std::array<std::uint8_t, 92> h;
  if (!src.read(0, h) || std::memcmp(h.data(), "FUJIFILMCCD-RAW", 15) != 0) return std::nullopt;
  // The header gives the position of an embedded JPEG, whose EXIF segment is used. The range
  // returned still counts from the start of the RAF file.
  const std::uint64_t jpeg = load_be32(h.data() + 84);
  return jpeg_exif_range(src, jpeg);
}

Result<ExifData> read_exif_from_source(const ByteSource& src) {
  std::array<std::uint8_t, 16> head{};
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(16, src.size()));
  if (!src.read(0, std::span(head).first(n))) return Err("no EXIF");
  ExifData data;
  // Leaves a block at offset 0, which is how a plain TIFF arrives, in place instead of loading the
  // whole file, and does the same for one above the chunk cap. Copied bytes may be dropped on
  // return because the entries own their values.
  auto walk_range = [&](std::optional<ByteExtent> r) -> Result<ExifData> {
    if (!r) return Err("no EXIF");
    // A chunk of its own is copied out first, so the walk works on memory.
    if (src.memory().empty() && r->length <= kMaxExifChunk && r->offset != 0) {
      auto bytes = src.read_vector(r->offset, r->length, kMaxExifChunk);
      if (!bytes) return Err("no EXIF");
      MemorySource mem(*bytes);
      if (!ExifWalker::walk(mem, {0, bytes->size()}, TagGroup::Tiff, data)) return Err("no EXIF");
      return data;
    }
    if (!ExifWalker::walk(src, *r, TagGroup::Tiff, data)) return Err("no EXIF");
    return data;
  };
  switch (detect_container(std::span(head).first(n))) {
    case ContainerKind::Jpeg: return walk_range(jpeg_exif_range(src));
    case ContainerKind::Tiff: return walk_range(ByteExtent{0, src.size()});
    case ContainerKind::Png: return walk_range(png_exif_range(src));
    case ContainerKind::WebP: return walk_range(webp_exif_range(src));
    case ContainerKind::Raf: return walk_range(raf_exif_range(src));
    case ContainerKind::Heif: return walk_range(heif_exif_tiff_block(src));
    case ContainerKind::Cr3: {
      const Cr3MetadataBoxes blocks = cr3_metadata_boxes(src);
      // The boxes are separate TIFF blocks with their own offsets, byte order and value budget.
      // One readable box is enough; the others are skipped.
      bool any = false;
      const std::pair<const std::optional<ByteExtent>*, TagGroup> parts[] = {
          {&blocks.cmt1, TagGroup::Tiff}, {&blocks.cmt2, TagGroup::Exif}, {&blocks.cmt4, TagGroup::Gps}};
      for (auto [range, group] : parts) {
        if (!*range) continue;
        auto bytes = src.read_vector((*range)->offset, (*range)->length, kMaxExifChunk);
        if (!bytes) continue;
        MemorySource mem(*bytes);
        any |= ExifWalker::walk(mem, {0, bytes->size()}, group, data);
      }
      if (!any) return Err("no EXIF");
      return data;
    }
    default: return Err("unsupported container");
  }
}

// For a bare block without a container. Fewer than eight bytes or a wrong byte-order mark gives
// the first error; a wrong magic number or an unreadable IFD 0 gives the second.
Result<ExifData> parse_tiff_block(std::span<const std::uint8_t> tiff) {
  MemorySource src(tiff);
  ExifData data;
  if (tiff.size() < 8 || !((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M')))
    return Err("not a TIFF block");
  if (!ExifWalker::walk(src, {0, tiff.size()}, TagGroup::Tiff, data)) return Err("no EXIF directory");
  return data;
}

// Returns a view into `jpeg`, starting at the TIFF header after the identifier; it is valid only
// as long as the caller's bytes are.
std::optional<std::span<const std::uint8_t>> find_jpeg_exif(std::span<const std::uint8_t> jpeg) {
  MemorySource src(jpeg);
  auto r = jpeg_exif_range(src);
  if (!r) return std::nullopt;
  return jpeg.subspan(static_cast<std::size_t>(r->offset), static_cast<std::size_t>(r->length));
}

Result<ExifData> read_exif_from_bytes(std::span<const std::uint8_t> data) {
  MemorySource src(data);
  return read_exif_from_source(src);
}

// A failure to open keeps its own error, so callers can tell it from a photo without EXIF.
Result<ExifData> read_exif_from_file(const std::filesystem::path& path) {
  auto src = FileSource::open(path);
  if (!src) return Err(src.error());
  return read_exif_from_source(*src);
}

}  // namespace torvel
