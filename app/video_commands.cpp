// prepare_video: reads its argument and the library directory on the task thread, then moves the
// lookup, the native check and the proxy build to the blocking pool.
#include "app/video_commands.h"

#include "indexer/video/prepare_video.h"
#include "library/core/json_writer.h"
#include "library/db/library_paths.h"

namespace torvel {

Result<CommandAnswer> prepare_video_command(CommandCall& call) {
  auto id = call.arg<std::int64_t>("id");
  if (!id) return Err(std::move(id.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  const LibraryPaths paths = library_paths((*state)->library_dir);
  const std::int64_t media_id = *id;
  auto done = call.blocking([paths, media_id] { return prepare_video(paths, media_id); });
  if (!done) return Err(std::move(done.error()));
  if (!*done) return Err(std::move(done->error()));
  std::string json;
  append_json_string(json, **done);
  return CommandAnswer::json(std::move(json));
}

}  // namespace torvel
