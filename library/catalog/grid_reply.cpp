// The grid reply: listing, video visibility through thumbs.db, regrouping and the byte encoding.
#include "library/catalog/grid_reply.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "library/catalog/listed_videos.h"
#include "library/core/json_writer.h"
#include "library/db/open.h"

namespace torvel {
namespace {

void store_u32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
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
    w.key("taken_at").value(f.taken_at);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

float grid_aspect(const GridRow& row) {
  float aspect = row.width != 0 && row.height != 0 ? static_cast<float>(row.width) / static_cast<float>(row.height)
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
  return grid_flag_bits(kGridFlagColor, row.color) | grid_flag_bits(kGridFlagVideo, row.kind) |
         grid_flag_bits(kGridFlagStar, row.star ? 1u : 0u) |
         grid_flag_bits(kGridFlagQuarterTurns, (row.rotate / 90u) % 4u) |
         grid_flag_bits(kGridFlagEdited, row.edit && row.kind != 1 ? 1u : 0u) |
         grid_flag_bits(kGridFlagRating, row.rating);
}

void append_grid_record(std::vector<std::uint8_t>& records, const GridRow& row) {
  std::uint8_t record[kGridRecordBytes];
  store_u32(record, static_cast<std::uint32_t>(row.id));
  std::uint32_t aspect_bits;
  const float aspect = grid_aspect(row);
  std::memcpy(&aspect_bits, &aspect, 4);
  store_u32(record + 4, aspect_bits);
  store_u32(record + 8, grid_flags(row));
  records.insert(records.end(), record, record + kGridRecordBytes);
}

std::vector<std::uint8_t> encode_grid_reply(std::span<const Folder> folders, std::vector<std::uint8_t> records) {
  const std::string json = serialize_folder_groups(folders);
  const std::size_t header = (4 + json.size() + 3) / 4 * 4;
  // The records already lie in the reply's buffer; the header goes in front of them, in the
  // buffer's spare room when it has enough (one move of the records), else in a new buffer.
  std::vector<std::uint8_t> out;
  if (records.capacity() - records.size() >= header) {
    out = std::move(records);
    out.insert(out.begin(), header, 0);
  } else {
    out.reserve(header + records.size());
    out.resize(header, 0);
    out.insert(out.end(), records.begin(), records.end());
  }
  store_u32(out.data(), static_cast<std::uint32_t>(json.size()));
  std::memcpy(out.data() + 4, json.data(), json.size());
  return out;
}

namespace {

// The listing as the reply keeps it: each row's finished record, the folder groups, and the videos
// among the records, which stay only when thumbs.db has their current thumbnail.
struct GridDraft {
  std::vector<std::uint8_t> records;    // kGridRecordBytes per row, display order
  std::vector<Folder> groups;           // runs of records, in the same order
  std::vector<std::size_t> video_rows;  // record numbers of the videos, ascending
  std::vector<std::int64_t> video_ids;  // their media ids, in the same order
};

// Drops the records of the videos whose flag in `current` (one per video, in video order) is
// clear; photos always stay, order kept. Recounts the groups; a group left without records goes.
void keep_visible_videos(GridDraft& draft, const std::vector<bool>& current) {
  std::vector<Folder> groups;
  std::uint8_t* records = draft.records.data();
  std::size_t read = 0, kept = 0, next_video = 0;
  for (Folder& group : draft.groups) {
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < group.count; ++i, ++read) {
      if (next_video < draft.video_rows.size() && draft.video_rows[next_video] == read) {
        if (!current[next_video++]) continue;
      }
      if (kept != read)
        std::memcpy(records + kept * kGridRecordBytes, records + read * kGridRecordBytes, kGridRecordBytes);
      ++kept;
      ++count;
    }
    if (count == 0) continue;
    if (!groups.empty() && groups.back().folder_id == group.folder_id) {
      groups.back().count += count;
    } else {
      group.count = count;
      groups.push_back(std::move(group));
    }
  }
  draft.records.resize(kept * kGridRecordBytes);
  draft.groups = std::move(groups);
}

}  // namespace

Result<std::vector<std::uint8_t>, DbError> build_grid_reply(const LibraryPaths& paths, const ListingQuery& query,
                                                            std::span<const Concept> concepts) {
  auto library = open_library_db_readonly(paths.library_db);
  if (!library) return Err(std::move(library.error()));
  GridDraft draft;
  // Room for every media row's record and, ahead of them once the groups are known, the folder
  // JSON; a quarter more is ample for the JSON of any real library (one group per record at
  // worst; a folder's JSON object is a few dozen bytes). Room never written costs only address
  // space; a larger header just costs one more copy.
  if (auto bound = count_media(*library)) draft.records.reserve(*bound * kGridRecordBytes * 5 / 4 + 4096);
  auto listed = visit_grid_listing(*library, query, concepts, [&draft](const GridRow& row) {
    if (row.kind == 1) {
      draft.video_rows.push_back(draft.records.size() / kGridRecordBytes);
      draft.video_ids.push_back(row.id);
    }
    append_grid_record(draft.records, row);
    count_into_folder_groups(draft.groups, row.folder_id);
  });
  if (!listed) return Err(std::move(listed.error()));
  if (auto named = name_folder_groups(*library, draft.groups); !named) return Err(std::move(named.error()));
  if (!draft.video_ids.empty()) {
    auto visible = listed_videos(paths.thumbs_db, draft.video_ids);
    if (!visible) return Err(std::move(visible.error()));
    keep_visible_videos(draft, *visible);
  }
  return encode_grid_reply(draft.groups, std::move(draft.records));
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
    std::snprintf(color, sizeof color, "#%06x", grid_flag_value(r.flags, kGridFlagColor));
    w.begin_object();
    w.key("id").value(static_cast<std::uint64_t>(r.id));
    w.key("aspect").value_f32(r.aspect);
    w.key("color").value(color);
    w.key("video").value(grid_flag_value(r.flags, kGridFlagVideo) != 0);
    w.key("star").value(grid_flag_value(r.flags, kGridFlagStar) != 0);
    w.key("quarter_turns").value(grid_flag_value(r.flags, kGridFlagQuarterTurns));
    w.key("edited").value(grid_flag_value(r.flags, kGridFlagEdited) != 0);
    w.key("rating").value(grid_flag_value(r.flags, kGridFlagRating));
    w.end_object();
  }
  w.end_array().end_object();
  return w.take();
}

}  // namespace torvel
