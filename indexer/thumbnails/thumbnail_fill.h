// Filling the thumbnail queue: the early thumbnails of written scan batches (enqueue_thumbnail_ids)
// and everything of the managed library, or of one folder, that still lacks a current thumbnail or,
// for a video, a sprite (enqueue_missing_thumbnails). Each call opens its own read-only connections
// from the builder's paths; every read (library/thumbnails) runs before the queue mutex is taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "indexer/thumbnails/thumbnail_builder.h"
#include "library/db/db_error.h"

namespace torvel {

// Whether a file gets a thumbnail job at all, by the decoder of its format in the table of media
// formats: the still formats, camera raw, heic and heif always (libheif decodes HEIF); videos only
// when `video` found ffmpeg; everything else (tif and tiff among them) never.
bool can_make_thumbnail(const std::filesystem::path& path, const VideoServices& video);

// True while the recorded failure of `id` still matches `stamp`; otherwise the record is dropped
// and the answer is false. The caller holds the queue mutex.
bool failed_video_unchanged(ThumbnailQueueState& state, std::int64_t id, const std::optional<FileStamp>& stamp);

// Queues the early thumbnails of `ids` (chunks of 128, never duplicates, unmanaged folders or
// missing rows); does not look at `stopping`. Answers the number of jobs queued.
Result<std::uint64_t, DbError> enqueue_thumbnail_ids(ThumbnailBuilder& builder,
                                                     const std::vector<std::int64_t>& ids);

// Queues what still lacks a current thumbnail (or a sprite), for the whole managed library or one
// folder, in folder sort order. Fails with a database error's text, or with the translated
// "indexer.thumbnail_builder_stopped" once the builder is stopping. With `skipped`, adds to it the
// rows that lack a current thumbnail but got no job (no thumbnail can be made of the file, or its
// video failed before and is unchanged).
Result<std::uint64_t, std::string> enqueue_missing_thumbnails(ThumbnailBuilder& builder,
                                                              std::optional<std::int64_t> folder_id,
                                                              std::uint64_t* skipped = nullptr);

}  // namespace torvel
