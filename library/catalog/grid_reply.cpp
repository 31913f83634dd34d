// The grid reply: listing, video visibility through thumbs.db, regrouping and the byte encoding.
#include "library/catalog/grid_reply.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "library/core/json_writer.h"
#include "library/db/open.h"

namespace torvel {
namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t get_u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The crop's width over height from a stored edit text, or none when the text is not a readable
// edit or has no crop. Only the crop matters to the grid; the rest of the edit is the editor's.
std::optional<double> crop_factor(const std::string& edit_text) {
  nlohmann::json edit = nlohmann::json::parse(edit_text, nullptr, false);
  if (!edit.is_object()) return std::nullopt;
  auto it = edit.find("crop");
  if (it == edit.end() || !it->is_array() || it->size() != 4) return std::nullopt;
  double c[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (!(*it)[i].is_number()) return std::nullopt;
    c[i] = (*it)[i].get<double>();
  }
  return (c[2] - c[0]) / (c[3] - c[1]);
}

}  // namespace

std::string serialize_folder_groups(std::span<const Folder> folders) {
  JsonWriter w;
  w.begin_array();
  for (const Folder& f : folders) {
    w.begin_object();
    w.key("id").value(f.folder_id);
    w.key("name").value(f.name);
    w.key("count").value(static_cast<std::uint64_t>(f.count));
    w.key("taken_at");
    if (f.taken_at) {
      w.value(*f.taken_at);
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();
  return w.take();
}

float grid_aspect(const GridRow& row) {
  float aspect = row.width != 0 && row.height != 0
                     ? static_cast<float>(row.width) / static_cast<float>(row.height)
                     : 4.0f / 3.0f;
  if (row.edit) {
    // A stored edit may carry a degenerate crop (y1 == y0, or reversed); its factor would send
    // an infinite, NaN or negative aspect to the page, so such a crop is left out.
    if (auto factor = crop_factor(*row.edit)) {
      const float f = static_cast<float>(*factor);
      if (std::isfinite(f) && f > 0) aspect *= f;
    }
  }
  if (row.rotate % 180 == 90) aspect = 1.0f / aspect;
  return aspect;
}

std::uint32_t grid_flags(const GridRow& row) {
  std::uint32_t flags = row.color & 0xFFFFFFu;
  flags |= std::uint32_t(row.kind & 1u) << 24;
  if (row.star) flags |= 1u << 25;
  flags |= std::uint32_t((row.rotate / 90) % 4) << 26;
  if (row.edit && row.kind != 1) flags |= 1u << 28;
  flags |= std::uint32_t(row.rating & 7u) << 29;
  return flags;
}

std::vector<std::uint8_t> encode_grid_reply(std::span<const Folder> folders, std::span<const GridRow> rows) {
  const std::string json = serialize_folder_groups(folders);
  std::vector<std::uint8_t> out;
  out.reserve(json.size() + kGridRecordBytes * rows.size() + 8);
  put_u32(out, static_cast<std::uint32_t>(json.size()));
  out.insert(out.end(), json.begin(), json.end());
  while (out.size() % 4 != 0) out.push_back(0);
  for (const GridRow& row : rows) {
    put_u32(out, static_cast<std::uint32_t>(row.id));
    std::uint32_t aspect_bits;
    const float aspect = grid_aspect(row);
    std::memcpy(&aspect_bits, &aspect, 4);
    put_u32(out, aspect_bits);
    put_u32(out, grid_flags(row));
  }
  return out;
}

Result<std::vector<std::int64_t>, DbError> videos_with_current_thumbnails(Connection& thumbs,
                                                                          std::span<const std::int64_t> video_ids) {
  std::vector<std::int64_t> found;
  for (std::size_t start = 0; start < video_ids.size(); start += kGridThumbBatch) {
    const std::size_t n = std::min(kGridThumbBatch, video_ids.size() - start);
    std::string sql = "SELECT media_id FROM thumb WHERE rev >= ?1 AND media_id IN (";
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) sql += ',';
      sql += '?';
      sql += std::to_string(i + 2);
    }
    sql += ')';
    auto stmt = thumbs.prepare_cached(sql);
    if (!stmt) return Err(std::move(stmt.error()));
    if (auto b = stmt->bind_int64(1, kGridVideoThumbRevision); !b) return Err(std::move(b.error()));
    for (std::size_t i = 0; i < n; ++i) {
      if (auto b = stmt->bind_int64(static_cast<int>(i + 2), video_ids[start + i]); !b) return Err(std::move(b.error()));
    }
    for (;;) {
      auto row = stmt->step();
      if (!row) return Err(std::move(row.error()));
      if (!*row) break;
      auto id = stmt->column_int64(0);
      if (!id) return Err(std::move(id.error()));
      found.push_back(*id);
    }
  }
  return found;
}

void keep_visible_videos(GridListing& listing, std::span<const std::int64_t> visible_videos) {
  const std::unordered_set<std::int64_t> visible(visible_videos.begin(), visible_videos.end());
  std::erase_if(listing.rows, [&](const GridRow& row) { return row.kind == 1 && !visible.contains(row.id); });
  std::unordered_map<std::int64_t, const Folder*> by_id;
  for (const Folder& f : listing.folders) by_id.emplace(f.folder_id, &f);
  std::vector<Folder> groups;
  for (const GridRow& row : listing.rows) {
    if (!groups.empty() && groups.back().folder_id == row.folder_id) {
      ++groups.back().count;
      continue;
    }
    Folder group;
    group.folder_id = row.folder_id;
    if (auto it = by_id.find(row.folder_id); it != by_id.end()) {
      group.name = it->second->name;
      group.taken_at = it->second->taken_at;
    }
    group.count = 1;
    groups.push_back(std::move(group));
  }
  listing.folders = std::move(groups);
}

Result<std::vector<std::uint8_t>, DbError> build_grid_reply(const LibraryPaths& paths, const ListingQuery& query,
                                                            std::span<const Concept> concepts) {
  auto library = open_library_db_readonly(paths.library_db);
  if (!library) return Err(std::move(library.error()));
  auto listing = query_grid_listing(*library, query, concepts);
  if (!listing) return Err(std::move(listing.error()));
  std::vector<std::int64_t> videos;
  for (const GridRow& row : listing->rows) {
    if (row.kind == 1) videos.push_back(row.id);
  }
  if (!videos.empty()) {
    auto thumbs = open_thumbs_db_readonly(paths.thumbs_db);
    if (!thumbs) return Err(std::move(thumbs.error()));
    auto visible = videos_with_current_thumbnails(*thumbs, videos);
    if (!visible) return Err(std::move(visible.error()));
    keep_visible_videos(*listing, *visible);
  }
  return encode_grid_reply(listing->folders, listing->rows);
}

Result<DecodedGridReply> decode_grid_reply(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return Err("grid reply shorter than its 4-byte header");
  const std::uint64_t length = get_u32(bytes.data());
  if (4 + length > bytes.size()) return Err("grid reply shorter than its folder JSON");
  DecodedGridReply out;
  out.folder_json.assign(reinterpret_cast<const char*>(bytes.data()) + 4, length);
  const std::size_t records = (4 + length + 3) / 4 * 4;
  if (records > bytes.size() || (bytes.size() - records) % kGridRecordBytes != 0) {
    return Err("grid reply records are not a whole number of 12-byte records");
  }
  for (std::size_t at = records; at < bytes.size(); at += kGridRecordBytes) {
    GridRecordView r;
    r.id = get_u32(bytes.data() + at);
    const std::uint32_t aspect_bits = get_u32(bytes.data() + at + 4);
    std::memcpy(&r.aspect, &aspect_bits, 4);
    r.flags = get_u32(bytes.data() + at + 8);
    out.records.push_back(r);
  }
  return out;
}

Result<std::string> grid_reply_to_json(std::span<const std::uint8_t> bytes) {
  auto decoded = decode_grid_reply(bytes);
  if (!decoded) return Err(std::move(decoded.error()));
  if (!nlohmann::json::accept(decoded->folder_json)) return Err("grid reply folder part is not JSON");
  JsonWriter w;
  w.begin_object().key("folders").raw(decoded->folder_json).key("records").begin_array();
  for (const GridRecordView& r : decoded->records) {
    char color[8];
    std::snprintf(color, sizeof color, "#%06x", r.flags & 0xFFFFFFu);
    w.begin_object();
    w.key("id").value(static_cast<std::uint64_t>(r.id));
    w.key("aspect").value_f32(r.aspect);
    w.key("color").value(color);
    w.key("video").value(((r.flags >> 24) & 1u) != 0);
    w.key("star").value(((r.flags >> 25) & 1u) != 0);
    w.key("quarter_turns").value((r.flags >> 26) & 3u);
    w.key("edited").value(((r.flags >> 28) & 1u) != 0);
    w.key("rating").value(r.flags >> 29);
    w.end_object();
  }
  w.end_array().end_object();
  return w.take();
}

}  // namespace torvel
