// AVI track information from the RIFF header list: "avih" (the main header), then each stream's
// "strl" list with its header "strh" and format "strf". Only chunk headers and the few fixed
// records are read; every offset is checked against the RIFF chunk and the file.
#include "indexer/metadata/avi_metadata.h"

#include <array>
#include <cstring>
#include <functional>
#include <limits>

namespace torvel {
namespace {

// A file with more chunks than this in its header list is taken as damaged rather than walked on.
constexpr int kMaxChunks = 4096;

struct Chunk {
  std::array<char, 4> id{};
  std::uint64_t data = 0;  // offset of the chunk's data
  std::uint32_t size = 0;  // bytes of data (without the pad byte)
};

bool is(const std::array<char, 4>& id, const char* four) { return std::memcmp(id.data(), four, 4) == 0; }

// Calls `visit` for each chunk between `begin` and `end` until it answers false. False when a chunk
// runs past `end` or the walk is cut by the cap.
bool walk(const ByteSource& src, std::uint64_t begin, std::uint64_t end,
          const std::function<bool(const Chunk&)>& visit) {
  int count = 0;
  for (std::uint64_t at = begin; at + 8 <= end;) {
    if (++count > kMaxChunks) return false;
    std::array<std::uint8_t, 8> head{};
    if (!src.read(at, head)) return false;
    Chunk chunk;
    std::memcpy(chunk.id.data(), head.data(), 4);
    chunk.size = load_le32(head.data() + 4);
    chunk.data = at + 8;
    if (chunk.data + chunk.size > end) return false;
    if (!visit(chunk)) return true;
    at = chunk.data + chunk.size + (chunk.size & 1);
  }
  return true;
}

// The list type of a LIST chunk, or nothing.
std::optional<std::array<char, 4>> list_type(const ByteSource& src, const Chunk& c) {
  if (!is(c.id, "LIST") || c.size < 4) return std::nullopt;
  std::array<char, 4> type{};
  if (!src.read(c.data, std::span(reinterpret_cast<std::uint8_t*>(type.data()), 4))) return std::nullopt;
  return type;
}

// Up to `N` bytes of a chunk's data, the rest zero; false when the chunk holds fewer than `need`.
template <std::size_t N>
bool record(const ByteSource& src, const Chunk& c, std::size_t need, std::array<std::uint8_t, N>& out) {
  out.fill(0);
  if (c.size < need) return false;
  const std::size_t n = std::min<std::size_t>(N, c.size);
  return src.read(c.data, std::span(out).first(n));
}

struct VideoStream {
  std::uint32_t scale = 0, rate = 0, length = 0;
  std::optional<std::uint32_t> width, height;
};

// A stream list: its header, and for a video stream its picture size.
std::optional<VideoStream> video_stream(const ByteSource& src, const Chunk& strl) {
  std::optional<VideoStream> found;
  bool video = false;
  walk(src, strl.data + 4, strl.data + strl.size, [&](const Chunk& c) {
    std::array<std::uint8_t, 36> strh{};
    std::array<std::uint8_t, 12> strf{};
    if (is(c.id, "strh") && record(src, c, 36, strh)) {
      video = std::memcmp(strh.data(), "vids", 4) == 0;
      if (video) {
        found = VideoStream{};
        found->scale = load_le32(strh.data() + 20);
        found->rate = load_le32(strh.data() + 24);
        found->length = load_le32(strh.data() + 32);
      }
    } else if (is(c.id, "strf") && video && found && record(src, c, 12, strf)) {
      const auto w = static_cast<std::int32_t>(load_le32(strf.data() + 4));
      const auto h = static_cast<std::int32_t>(load_le32(strf.data() + 8));
      // A negative height is a picture stored top-down.
      if (w > 0 && h != 0 && h != std::numeric_limits<std::int32_t>::min()) {
        found->width = static_cast<std::uint32_t>(w);
        found->height = static_cast<std::uint32_t>(h < 0 ? -h : h);
      }
    }
    return true;
  });
  return found;
}

}  // namespace

Result<TrackInfo> avi_track_info(const ByteSource& src) {
  std::array<std::uint8_t, 12> head{};
  if (src.size() < 12 || !src.read(0, head) || std::memcmp(head.data(), "RIFF", 4) != 0 ||
      std::memcmp(head.data() + 8, "AVI ", 4) != 0)
    return Err("unsupported container");
  const std::uint64_t riff_end =
      std::min<std::uint64_t>(src.size(), 8 + std::uint64_t(load_le32(head.data() + 4)));

  std::optional<Chunk> hdrl;
  walk(src, 12, riff_end, [&](const Chunk& c) {
    auto type = list_type(src, c);
    if (type && is(*type, "hdrl")) hdrl = c;
    // The header list comes before the data; nothing past "movi" is walked.
    return !hdrl && !(type && is(*type, "movi"));
  });
  if (!hdrl) return Err("damaged container: no AVI header list");

  std::uint32_t frame_us = 0, frames = 0, main_w = 0, main_h = 0, dml_frames = 0;
  std::optional<VideoStream> video;
  const bool whole = walk(src, hdrl->data + 4, hdrl->data + hdrl->size, [&](const Chunk& c) {
    std::array<std::uint8_t, 40> avih{};
    if (is(c.id, "avih") && record(src, c, 40, avih)) {
      frame_us = load_le32(avih.data());
      frames = load_le32(avih.data() + 16);
      main_w = load_le32(avih.data() + 32);
      main_h = load_le32(avih.data() + 36);
    } else if (auto type = list_type(src, c)) {
      if (is(*type, "strl") && !video) video = video_stream(src, c);
      if (is(*type, "odml")) {
        walk(src, c.data + 4, c.data + c.size, [&](const Chunk& d) {
          std::array<std::uint8_t, 4> dmlh{};
          if (is(d.id, "dmlh") && record(src, d, 4, dmlh)) dml_frames = load_le32(dmlh.data());
          return true;
        });
      }
    }
    return true;
  });
  if (!whole && !video && main_w == 0) return Err("damaged container: AVI header list");

  TrackInfo info;
  if (video && video->width) {
    info.width = *video->width;
    info.height = *video->height;
  } else if (main_w > 0 && main_h > 0) {
    info.width = main_w;
    info.height = main_h;
  }
  if (video && video->scale > 0 && video->rate > 0 && video->length > 0) {
    // In floating point: length times scale times 1000 can pass 64 bits.
    const double ms = double(video->length) * double(video->scale) * 1000.0 / double(video->rate);
    info.duration_ms = ms < 1.8e19 ? std::uint64_t(ms) : std::numeric_limits<std::uint64_t>::max();
  } else if (frame_us > 0 && std::max(frames, dml_frames) > 0) {
    info.duration_ms = std::uint64_t(std::max(frames, dml_frames)) * frame_us / 1000;
  }
  if (!info.width && !info.duration_ms) return Err("no track");
  return info;
}

}  // namespace torvel
