// The work of the prepare_video command: what the viewer must do before it plays media `id`.
// "native": the web view plays (or shows) the file as it is; "proxy": a playback proxy exists now
// (built first when needed) and the media scheme serves it; "unsupported": neither.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "indexer/video/media_source.h"
#include "indexer/video/video_proxy.h"
#include "library/db/library_paths.h"

namespace torvel {

// Looks the id up (database error: its text; no row: "not found"), asks media_source_for_path and
// builds the proxy for Proxy (its error fails the call). After a proxy build, writes
// "[proxy] {source}: {elapsed}\n" to `log`, also when an existing proxy was reused (null:
// write_log_output_line). `env`, `native` and `encode` are the ffmpeg road's
// state; the two-argument form passes the process's own (default_ffmpeg_env, native_video_cache,
// video_encode_state) and no log. Blocks; run on a blocking pool.
Result<std::string> prepare_video(const LibraryPaths& paths, std::int64_t media_id, const FfmpegEnv& env,
                                  NativeVideoCache& native, VideoEncodeState& encode, std::ostream* log);
Result<std::string> prepare_video(const LibraryPaths& paths, std::int64_t media_id);

// A duration as "1.5s", "12.25ms", "3µs" or "999ns": the largest unit it reaches, its fraction
// without trailing zeros. Pure.
std::string format_elapsed(std::chrono::nanoseconds elapsed);

}  // namespace torvel
