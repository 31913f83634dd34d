// What the metadata reads from ISO base media files through the box reader (the HEIF primary size
// and movie headers), and the EBML walker of Matroska and WebM. Both trust no size: every box or
// element is checked against its parent (so nesting ends with the bytes) and the number of visited
// boxes is capped, so a damaged or hostile file ends the walk with what was found so far.
#include "indexer/metadata/bmff_matroska_metadata.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "indexer/bmff/box_reader.h"
#include "indexer/bmff/heif_items.h"
#include "library/core/civil_date.h"

namespace torvel {
namespace {

// The upper 16 bits are the whole part and the lower 16 the fraction, so 0x07800000 gives 1920.0.
// A double holds every such value exactly.
double fixed_16_16(std::uint32_t v) { return v / 65536.0; }

// ISO 6709 text such as "+35.6895+139.6917+012.000/" into degrees with hemisphere letters.
std::optional<GpsDms> parse_iso6709(std::string_view s) {
  // Takes `i` by reference and leaves it on the first character that is not part of the number, so
  // the second call picks up the longitude at its own sign. A missing sign means no number, which
  // is how the two values are told apart without a separator.
  auto number = [&](std::size_t& i) -> std::optional<double> {
    if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return std::nullopt;
    const std::size_t start = i++;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
    // A sign with nothing after it is refused here; text such as "+." passes this test and is
    // caught as an exception from stod.
    if (i - start < 2) return std::nullopt;
    try {
      return std::stod(std::string(s.substr(start, i - start)));
    } catch (...) {
      return std::nullopt;
    }
  };
  std::size_t i = 0;
  auto lat = number(i);
  auto lon = number(i);
  if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) return std::nullopt;
  // The whole angle goes into the degrees as millionths, with minutes and seconds left at 0/1:
  // 35.6895 becomes 35689500/1000000. The sign is dropped here and survives in the hemisphere
  // letter. The range check above keeps the numerator at 180000000 or less, which fits 32 bits.
  auto to_rational = [](double deg) {
    return URational{static_cast<std::uint32_t>(std::llround(std::fabs(deg) * 1e6)), 1000000};
  };
  GpsDms g;
  g.lat[0] = to_rational(*lat);
  g.lat[1] = g.lat[2] = g.lon[1] = g.lon[2] = URational{0, 1};
  g.lon[0] = to_rational(*lon);
  g.lat_ref = *lat < 0 ? 'S' : 'N';
  g.lon_ref = *lon < 0 ? 'W' : 'E';
  return g;
}

// "2024-05-01T10:20:30+0900" / "+09:00" / "Z", as QuickTime writers store creation dates.
std::optional<ContainerDateTime> parse_iso8601(std::string_view s) {
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') || s[13] != ':' ||
      s[16] != ':')
    return std::nullopt;
  // The first 19 characters are rewritten in the EXIF form, "2024:05:01 10:20:30", so that the
  // EXIF date parser can do the field parsing. The length check above guarantees that the fixed
  // positions exist.
  std::string exif(s.substr(0, 19));
  exif[4] = exif[7] = ':';
  exif[10] = ' ';
  auto wall = parse_exif_datetime(exif);
  if (!wall) return std::nullopt;
  ContainerDateTime out{*wall, std::nullopt};
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int ms = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The first three digits count and later ones are skipped over, so ".123456" adds 123 ms.
      // The loop after this one scales short fractions up: ".5" is read as 5 and becomes 500.
      if (digits < 3) ms = ms * 10 + (s[i] - '0');
      ++digits;
      ++i;
    }
    for (int d = digits; d < 3; ++d) ms *= 10;
    out.wall_ms += ms;
  }
  if (i < s.size() && s[i] == 'Z') {
    out.offset_s = 0;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    std::string digits;
    for (std::size_t j = i + 1; j < s.size(); ++j)
      if (s[j] >= '0' && s[j] <= '9') digits += s[j];
      else if (s[j] != ':') break;
    // An offset that is malformed or out of range is dropped while the date itself is kept. The
    // result then has no offset_s, and read_mdta passes over such a date.
    if (digits.size() != 4 && digits.size() != 2) return out;
    const int h = std::stoi(digits.substr(0, 2));
    const int m = digits.size() == 4 ? std::stoi(digits.substr(2, 2)) : 0;
    if (h > 23 || m > 59) return out;
    // "+0900" and "+09:00" both give 32400, and "-05:30" gives -19800. The offset is stored beside
    // the wall time and is not subtracted from it.
    out.offset_s = (s[i] == '-' ? -1 : 1) * (h * 3600 + m * 60);
  }
  return out;
}

// A QuickTime user-data text atom (©xyz, ©mod): 16-bit length, 16-bit language, then the text.
std::optional<std::string> udta_text(const ByteSource& src, const Box& b) {
  auto c = load_box(src, b);
  if (!c) return std::nullopt;
  const auto len = c->be(2);
  c->skip(2);
  // The stored length comes from the file, so it is checked against the loaded bytes before the
  // text is copied out.
  if (!c->need(len)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(c->data.data() + c->pos), len);
}

// The "mdta" keys and their values in ilst of a moov/meta box.
void read_mdta(const ByteSource& src, BoxReader& r, const Box& meta, TrackInfo& out, bool& have_offset_date) {
  std::uint64_t begin = meta.payload;
  // Apple's moov/meta is a plain box; ISO's is a FullBox. Tell them by where hdlr lies.
  if (!r.child(begin, meta.end, "hdlr")) begin += 4;
  if (begin > meta.end) return;
  auto keys = r.child(begin, meta.end, "keys");
  auto ilst = r.child(begin, meta.end, "ilst");
  if (!keys || !ilst) return;
  std::vector<std::string> names;
  auto c = load_box(src, *keys);
  if (!c) return;
  c->skip(4);
  const auto n = c->be(4);
  for (std::uint64_t i = 0; i < n && c->ok; ++i) {
    const auto size = c->be(4);
    c->skip(4);  // namespace
    // The size of a key entry includes its own 8 bytes of size and namespace, so a smaller one
    // would wrap in size - 8. Reading stops at a bad entry, and the names gathered before it stay
    // usable because their positions have not shifted.
    if (size < 8 || !c->need(size - 8)) break;
    names.emplace_back(reinterpret_cast<const char*>(c->data.data() + c->pos), size - 8);
    c->pos += size - 8;
  }
  r.each(ilst->payload, ilst->end, [&](const Box& item) {
    // The type field of an ilst item is not a name here but a big-endian number: the 1-based
    // position of its key in the keys box. Index 0 or one past the names read is skipped.
    const std::uint32_t index = load_be32(reinterpret_cast<const std::uint8_t*>(item.type.data()));
    if (index == 0 || index > names.size()) return true;
    auto data = r.child(item.payload, item.end, "data");
    if (!data) return true;
    auto v = load_box(src, *data);
    // The value follows 8 bytes of type indicator and locale in the data box; without this check
    // the subtraction below would wrap.
    if (!v || v->data.size() < 8) return true;
    std::string text(reinterpret_cast<const char*>(v->data.data() + 8), v->data.size() - 8);
    const std::string& key = names[index - 1];
    if (key == "com.apple.quicktime.model") {
      out.model = text;
    } else if (key == "com.apple.quicktime.location.ISO6709") {
      if (auto g = parse_iso6709(text)) out.location = g;
    } else if (key == "com.apple.quicktime.creationdate") {
      // A date is accepted here when it carries an offset. It replaces a date already taken from
      // mvhd, and the flag stops an mvhd that comes later from replacing it in turn.
      if (auto t = parse_iso8601(text); t && t->offset_s) {
        out.creation_time = t;
        have_offset_date = true;
      }
    }
    return true;
  });
}

// One box of ipco as the displayed size needs it: the spatial extent, or a transformation that
// changes the size (a clean aperture, a rotation); anything else leaves it alone.
struct SizeProperty {
  enum Kind { Other, Extent, Aperture, Rotation } kind = Other;
  PixelSize size;                   // Extent
  std::int64_t num[4]{}, den[4]{};  // Aperture: width, height, horizontal and vertical offset
  unsigned quarter_turns = 0;       // Rotation
};

// Boxes that are too short, cannot be read or have another type come back as Other, so the caller
// still gets one entry per box and the property numbers stay aligned.
SizeProperty read_size_property(const ByteSource& src, const Box& b) {
  SizeProperty p;
  if (b.is("ispe")) {
    std::array<std::uint8_t, 12> v;
    if (b.end - b.payload >= 12 && src.read(b.payload, v)) {
      p.kind = SizeProperty::Extent;
      // The first 4 bytes of ispe are its version and flags; width and height follow.
      p.size = PixelSize{load_be32(v.data() + 4), load_be32(v.data() + 8)};
    }
  } else if (b.is("clap")) {
    std::array<std::uint8_t, 32> v;
    if (b.end - b.payload >= 32 && src.read(b.payload, v)) {
      p.kind = SizeProperty::Aperture;
      for (int i = 0; i < 4; ++i) {
        // The width and height are unsigned, the offsets signed; every denominator is unsigned.
        const std::uint32_t n = load_be32(v.data() + 8 * i);
        p.num[i] = i < 2 ? std::int64_t{n} : std::int64_t{static_cast<std::int32_t>(n)};
        p.den[i] = load_be32(v.data() + 8 * i + 4);
        // One zero denominator turns the whole aperture into Other, which keeps aperture_extent
        // from dividing by zero.
        if (p.den[i] == 0) p.kind = SizeProperty::Other;
      }
    }
  } else if (b.is("irot")) {
    std::array<std::uint8_t, 1> v;
    if (b.end > b.payload && src.read(b.payload, v)) {
      p.kind = SizeProperty::Rotation;
      p.quarter_turns = v[0] & 3u;
    }
  }
  return p;
}

// The columns [left, right] a clean aperture keeps of `extent` pixels: centred on the middle of
// the picture moved by the offset, rounded down at both ends, within the picture; the width kept
// is right - left + 1, at least one pixel.
std::uint32_t aperture_extent(std::uint32_t extent, std::int64_t num, std::int64_t den, std::int64_t off_num,
                              std::int64_t off_den) {
  const double clean = double(num) / double(den);
  const double centre = double(off_num) / double(off_den) + (double(extent) - 1) / 2;
  // For an extent of 4032 and a clean width of 4000 without offset, the centre is 2015.5, left is
  // 16 and right is 4015, so 4000 columns remain.
  const double left = std::max(0.0, std::floor(centre - (clean - 1) / 2));
  const double right = std::min(double(extent) - 1, std::floor(centre + (clean - 1) / 2));
  // The ends cross when the offset moves the aperture wholly outside the picture or its width is
  // 0.
  if (!(right >= left)) return 1;
  return static_cast<std::uint32_t>(right - left + 1);
}

}  // namespace

std::optional<PixelSize> heif_primary_size(const ByteSource& src) {
  BoxReader r{src};
  auto meta = heif_top_meta(r);
  if (!meta || meta->payload + 4 > meta->end) return std::nullopt;
  const HeifMetaItems items = read_heif_meta_items(r, *meta);
  auto iprp = r.child(meta->payload + 4, meta->end, "iprp");
  if (!iprp) return std::nullopt;
  auto ipco = r.child(iprp->payload, iprp->end, "ipco");
  auto ipma = r.child(iprp->payload, iprp->end, "ipma");
  if (!ipco) return std::nullopt;
  // Each box of ipco gets an entry, whatever its type, because ipma refers to properties by
  // position. The cap of 4096 entries bounds the memory used.
  std::vector<SizeProperty> props;  // 1-based property index - 1
  r.each(ipco->payload, ipco->end, [&](const Box& b) {
    props.push_back(read_size_property(src, b));
    return props.size() < 4096;
  });
  std::optional<PixelSize> first_any;
  for (auto& p : props)
    if (p.kind == SizeProperty::Extent && !first_any) first_any = p.size;
  // Without associations or a primary item nothing tells which extent belongs to the shown
  // picture, so the first one found stands in, as it does for each later failure.
  if (!ipma || items.primary == 0) return first_any;
  auto c = load_box(src, *ipma);
  if (!c) return first_any;
  const auto version = c->be(1);
  c->skip(2);
  const auto flags = c->be(1);
  const auto entries = c->be(4);
  for (std::uint64_t i = 0; i < entries && c->ok; ++i) {
    const auto id = c->be(version < 1 ? 2 : 4);
    const auto n = c->be(1);
    std::vector<const SizeProperty*> linked;
    for (std::uint64_t k = 0; k < n && c->ok; ++k) {
      // The top bit of an association is the "essential" flag and is masked off, leaving a 15-bit
      // or 7-bit index according to the lowest flag bit. Index 0 means no property.
      const auto assoc = (flags & 1) ? (c->be(2) & 0x7FFF) : (c->be(1) & 0x7F);
      // These pointers stay valid because `props` no longer grows once ipco has been read.
      if (assoc >= 1 && assoc <= props.size()) linked.push_back(&props[assoc - 1]);
    }
    // Entries vary in length, so those of other items must be read in full before they can be
    // skipped. An entry cut short ends the loop and falls back to the first extent.
    if (id != items.primary || !c->ok) continue;
    // The size as shown: the extent, then the crops and turns in the order the item lists them,
    // as a decoder applies them.
    const auto extent = std::find_if(linked.begin(), linked.end(),
                                     [](const SizeProperty* p) { return p->kind == SizeProperty::Extent; });
    if (extent == linked.end()) return first_any;
    PixelSize size = (*extent)->size;
    // Order matters because each step works on the size left by the one before. An extent of 4032
    // x 3024 with one quarter turn becomes 3024 x 4032, and an aperture listed after that crops
    // the turned width and height. A half turn changes nothing.
    for (const SizeProperty* p : linked) {
      if (p->kind == SizeProperty::Rotation && p->quarter_turns % 2 == 1) {
        std::swap(size.width, size.height);
      } else if (p->kind == SizeProperty::Aperture && size.width > 0 && size.height > 0) {
        size.width = aperture_extent(size.width, p->num[0], p->den[0], p->num[2], p->den[2]);
        size.height = aperture_extent(size.height, p->num[1], p->den[1], p->num[3], p->den[3]);
      }
    }
    return size;
  }
  return first_any;
}

Result<TrackInfo> bmff_track_info(const ByteSource& src) {
  BoxReader r{src};
  auto moov = r.child(0, src.size(), "moov");
  if (!moov) return Err("damaged container: no movie header");
  TrackInfo out;
  bool have_offset_date = false;
  bool any_track = false;
  r.each(moov->payload, moov->end, [&](const Box& b) {
    if (b.is("mvhd")) {
      std::array<std::uint8_t, 32> v{};
      const std::uint64_t len = std::min<std::uint64_t>(32, b.end - b.payload);
      // Version 0 of mvhd needs 20 bytes up to the end of its duration; version 1, with 64-bit
      // times and duration, needs 32 and is checked again below.
      if (len < 20 || !src.read(b.payload, std::span(v).first(len))) return true;
      std::uint64_t created, timescale, duration;
      if (v[0] == 1) {
        if (len < 32) return true;
        created = load_be64(v.data() + 4);
        timescale = load_be32(v.data() + 20);
        duration = load_be64(v.data() + 24);
      } else {
        created = load_be32(v.data() + 4);
        timescale = load_be32(v.data() + 12);
        duration = load_be32(v.data() + 16);
      }
      // A duration with all bits set marks an unknown length, and a timescale of 0 cannot be
      // divided by. Either leaves the duration unset while the creation date is still read.
      if (timescale != 0 && duration != std::numeric_limits<std::uint32_t>::max() &&
          duration != std::numeric_limits<std::uint64_t>::max()) {
        // duration * 1000 / timescale without overflow.
        const unsigned __int128 ms = static_cast<unsigned __int128>(duration) * 1000 / timescale;
        out.duration_ms = ms > std::numeric_limits<std::uint64_t>::max()
                              ? std::numeric_limits<std::uint64_t>::max()
                              : static_cast<std::uint64_t>(ms);
      }
      // Seconds since 1904-01-01 00:00 UTC.
      if (!have_offset_date && created <= std::uint64_t(8100) * 366 * 86400) {
        const std::int64_t epoch1904 = days_from_civil(1904, 1, 1) * 86400;
        out.creation_time = ContainerDateTime{(epoch1904 + std::int64_t(created)) * 1000, 0};
      }
    } else if (b.is("trak")) {
      auto hdlr = r.path(b.payload, b.end, {"mdia", "hdlr"});
      std::array<std::uint8_t, 12> h;
      if (!hdlr || !src.read(hdlr->payload, h)) return true;
      // Set for a track of any handler type, so a file with sound alone has a track and is not
      // reported as "no track".
      any_track = true;
      if (std::memcmp(h.data() + 8, "vide", 4) != 0 || out.width) return true;
      if (auto tkhd = r.child(b.payload, b.end, "tkhd")) {
        std::array<std::uint8_t, 92> t{};
        const std::uint64_t len = std::min<std::uint64_t>(92, tkhd->end - tkhd->payload);
        if (src.read(tkhd->payload, std::span(t).first(len))) {
          const std::size_t at = t[0] == 1 ? 88 : 76;
          if (len >= at + 8) {
            const auto w = static_cast<std::uint64_t>(fixed_16_16(load_be32(t.data() + at)));
            const auto hgt = static_cast<std::uint64_t>(fixed_16_16(load_be32(t.data() + at + 4)));
            if (w && hgt) {
              out.width = w;
              out.height = hgt;
            }
          }
        }
      }
      if (!out.width) {
        // The visual sample entry: 8 bytes of box header, 6 reserved, 2 index, 16 pre-defined.
        if (auto stsd = r.path(b.payload, b.end, {"mdia", "minf", "stbl", "stsd"})) {
          std::array<std::uint8_t, 44> s;
          if (stsd->end - stsd->payload >= 44 && src.read(stsd->payload, s)) {
            // The offset 40 is made of 8 bytes of version, flags and entry count in stsd itself,
            // then the 32 bytes listed above. The height follows at 42, which is why 44 bytes are
            // required.
            out.width = load_be16(s.data() + 8 + 24 + 8);
            out.height = load_be16(s.data() + 8 + 26 + 8);
          }
        }
      }
    } else if (b.is("meta")) {
      read_mdta(src, r, b, out, have_offset_date);
    } else if (b.is("udta")) {
      r.each(b.payload, b.end, [&](const Box& u) {
        static const char kXyz[4] = {'\xa9', 'x', 'y', 'z'};
        static const char kMod[4] = {'\xa9', 'm', 'o', 'd'};
        // The user-data atoms fill gaps: they are skipped when a value is present, while read_mdta
        // overwrites. The mdta location and model therefore win whichever box comes first.
        if (std::memcmp(u.type.data(), kXyz, 4) == 0 && !out.location) {
          if (auto t = udta_text(src, u))
            if (auto g = parse_iso6709(*t)) out.location = g;
        } else if (std::memcmp(u.type.data(), kMod, 4) == 0 && !out.model) {
          if (auto t = udta_text(src, u)) out.model = *t;
        } else if (u.is("meta")) {
          read_mdta(src, r, u, out, have_offset_date);
        }
        return true;
      });
    }
    return true;
  });
  if (!any_track) return Err("no track");
  return out;
}

// ---- Matroska / WebM ----

namespace {

// A bounded reader over EBML elements. The element count belongs to the object, so nested walks
// through the same instance share one cap.
struct Ebml {
  const ByteSource& src;
  int elements = 0;

  // Reads a variable-length integer at pos (ID when keep_marker, else size); nothing past `end`.
  std::optional<std::uint64_t> vint(std::uint64_t& pos, std::uint64_t end, bool keep_marker,
                                    bool* unknown = nullptr) {
    std::array<std::uint8_t, 8> b;
    if (pos >= end || !src.read(pos, std::span(b).first(1))) return std::nullopt;
    // The number of leading zero bits in the first byte gives the length: 0x80 and up is one byte,
    // 0x40 to 0x7F two. A first byte of 0 ends the loop at 9 and is refused.
    unsigned len = 1;
    while (len <= 8 && !(b[0] & (0x80 >> (len - 1)))) ++len;
    if (len > 8 || (keep_marker && len > 4) || end - pos < len) return std::nullopt;
    if (len > 1 && !src.read(pos + 1, std::span(b).subspan(1, len - 1))) return std::nullopt;
    // An ID keeps its length marker, while a size has it masked away: the bytes 0x40 0x02 read as
    // a size give 2.
    std::uint64_t v = keep_marker ? b[0] : (b[0] & (0xFF >> len));
    bool all_ones = (b[0] & (0xFF >> len)) == (0xFF >> len);
    for (unsigned i = 1; i < len; ++i) {
      v = v << 8 | b[i];
      all_ones &= b[i] == 0xFF;
    }
    // A size whose value bits are all ones, such as the single byte 0xFF, is the EBML mark for an
    // unknown size and not a number.
    if (unknown) *unknown = !keep_marker && all_ones;
    pos += len;
    return v;
  }

  struct Element {
    std::uint64_t id, data, end;
    bool unknown_size;
  };
  std::optional<Element> element(std::uint64_t pos, std::uint64_t end) {
    if (++elements > kMaxBoxes) return std::nullopt;
    auto id = vint(pos, end, true);
    bool unknown = false;
    auto size = id ? vint(pos, end, false, &unknown) : std::nullopt;
    if (!size) return std::nullopt;
    // An element of unknown size is taken to reach to the end of its parent, so `each` cannot look
    // for a sibling after it and stops there.
    if (unknown) return Element{*id, pos, end, true};
    // Compared with the bytes left, since pos + *size could overflow with a size read from the
    // file.
    if (*size > end - pos) return std::nullopt;
    return Element{*id, pos, pos + *size, false};
  }

  void each(std::uint64_t begin, std::uint64_t end, const std::function<bool(const Element&)>& fn) {
    std::uint64_t pos = begin;
    while (pos < end) {
      auto e = element(pos, end);
      if (!e || !fn(*e) || e->unknown_size) return;
      pos = e->end;
    }
  }

  std::optional<std::uint64_t> uint(const Element& e) {
    const std::uint64_t n = e.end - e.data;
    if (n > 8) return std::nullopt;
    std::array<std::uint8_t, 8> b;
    if (!src.read(e.data, std::span(b).first(n))) return std::nullopt;
    std::uint64_t v = 0;
    for (std::uint64_t i = 0; i < n; ++i) v = v << 8 | b[i];
    return v;
  }
  std::optional<double> real(const Element& e) {
    const std::uint64_t n = e.end - e.data;
    // The integer reader assembles the big-endian bytes, and the resulting bits are then copied
    // into a float or double. Lengths other than 4 and 8 give no value.
    auto v = uint(e);
    if (!v) return std::nullopt;
    if (n == 4) {
      float f;
      std::uint32_t bits = static_cast<std::uint32_t>(*v);
      std::memcpy(&f, &bits, 4);
      return f;
    }
    if (n == 8) {
      double d;
      std::memcpy(&d, &*v, 8);
      return d;
    }
    return std::nullopt;
  }
};

// The IDs are written with their length markers, as vint returns them when keep_marker is set.
constexpr std::uint64_t kSegment = 0x18538067, kInfo = 0x1549A966, kTracks = 0x1654AE6B, kCluster = 0x1F43B675,
                        kTrackEntry = 0xAE, kTrackType = 0x83, kVideo = 0xE0, kPixelWidth = 0xB0,
                        kPixelHeight = 0xBA, kTimecodeScale = 0x2AD7B1, kDuration = 0x4489, kDateUtc = 0x4461,
                        kEbmlHeader = 0x1A45DFA3;

}  // namespace

Result<TrackInfo> matroska_track_info(const ByteSource& src) {
  Ebml m{src};
  auto header = m.element(0, src.size());
  // A header of unknown size would extend to the end of the file and leave no position at which to
  // look for the segment. The segment itself may have an unknown size.
  if (!header || header->id != kEbmlHeader || header->unknown_size) return Err("unsupported container");
  auto segment = m.element(header->end, src.size());
  if (!segment || segment->id != kSegment) return Err("damaged container: no segment");
  TrackInfo out;
  bool any_track = false;
  // Nanoseconds per tick; the default makes one tick a millisecond and stays in force when the
  // file gives no scale or a scale of 0.
  std::uint64_t scale = 1000000;
  std::optional<double> duration;
  m.each(segment->data, segment->end, [&](const auto& e) {
    if (e.id == kInfo && !e.unknown_size) {
      m.each(e.data, e.end, [&](const auto& f) {
        if (f.id == kTimecodeScale) {
          if (auto v = m.uint(f); v && *v) scale = *v;
        } else if (f.id == kDuration) {
          duration = m.real(f);
        } else if (f.id == kDateUtc) {
          if (auto v = m.uint(f)) {
            // Signed nanoseconds since 2001-01-01 00:00 UTC.
            const std::int64_t ns = static_cast<std::int64_t>(*v);
            const std::int64_t epoch2001 = days_from_civil(2001, 1, 1) * 86400000;
            out.creation_time = ContainerDateTime{epoch2001 + ns / 1000000, 0};
          }
        }
        return true;
      });
    } else if (e.id == kTracks && !e.unknown_size) {
      m.each(e.data, e.end, [&](const auto& t) {
        if (t.id != kTrackEntry) return true;
        any_track = true;
        // Gathered first and judged after the whole entry has been read, so the type and the video
        // settings may come in either order.
        std::optional<std::uint64_t> type, w, h;
        m.each(t.data, t.end, [&](const auto& f) {
          if (f.id == kTrackType) type = m.uint(f);
          if (f.id == kVideo)
            m.each(f.data, f.end, [&](const auto& v) {
              if (v.id == kPixelWidth) w = m.uint(v);
              if (v.id == kPixelHeight) h = m.uint(v);
              return true;
            });
          return true;
        });
        // Type 1 is video. The first such track that has both dimensions sets the size, and an
        // absent type compares unequal.
        if (type == 1u && !out.width && w && h) {
          out.width = w;
          out.height = h;
        }
        return true;
      });
    } else if (e.id == kCluster) {
      return false;  // the header elements come before the media data
    }
    return true;
  });
  if (!any_track) return Err("no track");
  if (duration && std::isfinite(*duration) && *duration >= 0) {
    // Worked out after the walk because the scale may be stored after the duration. A duration of
    // 5000 ticks at the default scale gives 5000 ms.
    const double ms = *duration * static_cast<double>(scale) / 1e6;
    // The limit lies just below 2^64, about 1.845e19; converting a double beyond the integer's
    // range would be undefined behaviour.
    out.duration_ms = ms >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(ms);
  }
  return out;
}

}  // namespace torvel
