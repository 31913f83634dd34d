// The grid reply: the binary answer of the `grid` command, the whole filtered and sorted library
// as one block the page reads as an array buffer.
//
// Layout (little-endian): u32 L, the folder JSON (L bytes of UTF-8), zero bytes up to the next
// multiple of 4, then one 12-byte record per listed item in display order:
//   u32 media id (low 32 bits) | f32 display aspect (width over height as shown) | u32 flags
// The flags word's fields (colour, video, star, quarter turns, saved edit, rating) are laid out in
// grid_flags.h.
//
// Videos are listed only as listed_videos lets them in (a current thumbnail in thumbs.db), so the
// page never shows a tile it cannot fill; the folder groups are counted after that removal.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "library/auto_tags/concept.h"
#include "library/catalog/grid_flags.h"
#include "library/catalog/listing.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"
#include "library/db/library_paths.h"

namespace torvel {

inline constexpr std::size_t kGridRecordBytes = 12;

// The folder groups as compact JSON: [{"id":..,"name":..,"count":..,"taken_at":.. or null},...].
std::string serialize_folder_groups(std::span<const Folder> folders);

// The displayed aspect of a row: width/height in f32 (4/3 when either is 0), times the crop's
// width/height when the edit text holds a readable crop whose factor is finite and above 0, then
// inverted for a quarter or three-quarter turn.
float grid_aspect(const GridRow& row);
// The packed flags of a row: the fields of grid_flags.h; the saved-edit bit is set for a photo
// with an edit text, readable or not, and never for a video.
std::uint32_t grid_flags(const GridRow& row);

// Appends the 12 bytes of `row`'s record to `records`.
void append_grid_record(std::vector<std::uint8_t>& records, const GridRow& row);

// The reply bytes of `folders` (already regrouped) followed by `records` (whole records from
// append_grid_record, in the same order). The header is put in front of the records inside their
// own buffer when its spare capacity holds it, so a caller that reserved room writes the reply
// into one buffer.
std::vector<std::uint8_t> encode_grid_reply(std::span<const Folder> folders, std::vector<std::uint8_t> records);

// The whole reply on the blocking pool: opens library.db read-only, runs the grid listing, opens
// thumbs.db read-only only when a video is listed, drops videos without a current thumbnail,
// regroups and encodes. Each row becomes its record as it is read, so the listing is never held
// as rows. Errors are the database's; nothing is written.
Result<std::vector<std::uint8_t>, DbError> build_grid_reply(const LibraryPaths& paths, const ListingQuery& query,
                                                            std::span<const Concept> concepts);

// One decoded record, for tools and tests that read a reply back.
struct GridRecordView {
  std::uint32_t id = 0;
  float aspect = 0;
  std::uint32_t flags = 0;
};
struct DecodedGridReply {
  std::string folder_json;
  std::vector<GridRecordView> records;
};
// Reads a reply back; fails with a description when the block is shorter than its header says or
// its record part is not a whole number of records.
Result<DecodedGridReply> decode_grid_reply(std::span<const std::uint8_t> bytes);

// A reply as JSON a person can read: {"folders":[...],"records":[{"id","aspect","color" ("#rrggbb"),
// "video","star","quarter_turns","edited","rating"},...]}. Fails as decode_grid_reply does, or
// when the folder part is not JSON.
Result<std::string> grid_reply_to_json(std::span<const std::uint8_t> bytes);

}  // namespace torvel
