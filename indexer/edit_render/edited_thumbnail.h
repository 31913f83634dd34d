// Edited grid thumbnails: a 256-pixel JPEG of a photo with its saved edit applied, rendered on
// demand and cached in thumbs.db's table `edited` under a key made of the stored edit text and the
// file's size and modification time, so that a photo is rendered again only when one of them
// changes. Nothing deletes or refreshes a row: a stale key is simply rendered again and replaced on
// the next request, and the row of a photo whose edit went away stays unused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/thumbnails/video_services.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"

namespace torvel {

// The version of the rendering; a cached picture of another version never matches.
inline constexpr std::string_view kEditedRenderVersion = "2";

// "2|<edit text>|<size>|<mtime>", the numbers as signed decimals.
std::string edited_cache_key(std::string_view edit_text, std::int64_t size, std::int64_t mtime);

// The edited thumbnail of photo `id` as JPEG bytes (quality 80, at most 256 pixels on its longer
// side, the media row's rotation not applied). A cached row under the current key is returned as
// it is; otherwise the stored edit is rendered (as stored, not sanitized), encoded and written
// with INSERT OR REPLACE before the bytes are returned. Errors, as text for the caller's 404:
// "not edited: <id>" for an unknown id or a photo without an edit, the database's text, the edit
// reader's message, the renderer's and the encoder's errors; a failed cache write fails the call.
// Blocking: opens library.db read-only and thumbs.db read-write (which takes and releases
// library_writer_lock around its migration check), so the caller holds no process-wide lock.
// `video` (every member set) serves HEIF files to the renderer.
Result<std::vector<std::uint8_t>> edited_thumbnail(const LibraryPaths& paths, std::int64_t id,
                                                   const VideoServices& video);

}  // namespace torvel
