// prepare_video: reads its argument and the library paths on the task thread, then moves the
// lookup, the native check and the proxy build to the blocking pool.
#include "app/video/video_commands.h"

#include <cstdint>
#include <tuple>

#include "app/commands/command_answers.h"
#include "indexer/video/prepare_video.h"
#include "library/core/json_writer.h"
#include "library/db/library_paths.h"

namespace torvel {
namespace {

struct PrepareVideoArgs {
  std::int64_t id = 0;
  static constexpr auto fields() { return std::tuple{arg_field("id", &PrepareVideoArgs::id)}; }
};

}  // namespace

Result<CommandAnswer> prepare_video_command(CommandCall& call) {
  auto args = call.args<PrepareVideoArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  const LibraryPaths paths = (*state)->library.paths;
  const std::int64_t media_id = args->id;
  auto done = unwrap(call.blocking([paths, media_id] { return prepare_video(paths, media_id); }));
  if (!done) return Err(std::move(done.error()));
  JsonWriter w;
  w.value(*done);
  return CommandAnswer::json(w.take());
}

std::vector<CommandSpec> video_command_rows() {
  return {
      {"prepare_video", CommandRuns::Task, prepare_video_command},
  };
}

}  // namespace torvel
