// The sprite of one video for the thumb scheme's "s{id}" requests: the stored sheet when thumbs.db
// has one (returned unchanged, without opening library.db or the file), else a sheet made at once,
// stored, and returned. A video whose sheet failed and whose file is unchanged is refused at once.
#pragma once

#include <cstdint>
#include <vector>

#include "indexer/video/ffmpeg_location.h"
#include "indexer/video/sprite_memo.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"

namespace torvel {

// Fails with "not a video: {id}" when the id has no media row of kind video, with
// "sprite generation already failed for unchanged video: {id}" from the memo, with the errors of
// make_video_sprite (then remembered in the memo), and with database and file errors as they are
// (a store that fails after a good sheet is not remembered). Blocks; run on a blocking pool.
Result<std::vector<std::uint8_t>> video_sprite_bytes(const LibraryPaths& paths, std::int64_t media_id,
                                                     const FfmpegEnv& env = default_ffmpeg_env(),
                                                     FailedSpriteMemo& memo = failed_sprite_memo());

}  // namespace torvel
