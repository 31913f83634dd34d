// effect_previews and auto_edit: read the arguments in the order of the command, take the library
// paths from the published state, and hand the work to the edit renderer's module.
#include "app/editing/edit_render_commands.h"

#include <charconv>
#include <cstdint>
#include <tuple>

#include "app/commands/command_answers.h"
#include "app/thumbnails/video_services.h"
#include "indexer/edit/edit.h"
#include "indexer/edit_render/auto_edit.h"
#include "indexer/edit_render/edit_render.h"
#include "indexer/edit_render/effect_previews.h"

namespace torvel {
namespace {

struct EffectPreviewsArgs {
  std::int64_t id = 0;
  std::vector<Edit> candidates;
  static auto fields() {
    return std::tuple{arg_field("id", &EffectPreviewsArgs::id),
                      arg_field("candidates", &EffectPreviewsArgs::candidates, &edit_list_from_json_value)};
  }
};

// The edit is an input as well as the answer's type: the one sent is passed on with the two
// switches, and the resulting one is serialized back.
struct AutoEditArgs {
  std::int64_t id = 0;
  bool contrast = false;
  bool color = false;
  Edit edit;
  static auto fields() {
    return std::tuple{arg_field("id", &AutoEditArgs::id), arg_field("contrast", &AutoEditArgs::contrast),
                      arg_field("color", &AutoEditArgs::color),
                      arg_field("edit", &AutoEditArgs::edit, &edit_from_json_value)};
  }
};

// [[255,216,...],...]: the byte arrays the effects panel turns back into pictures.
std::string byte_arrays_json(const std::vector<std::vector<std::uint8_t>>& files) {
  // Two files holding the bytes 255, 216 and nothing give [[255,216],[]]; no files at all give [].
  std::string out = "[";
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (f != 0) out += ',';
    out += '[';
    for (std::size_t i = 0; i < files[f].size(); ++i) {
      if (i != 0) out += ',';
      // A byte has at most three digits, as in 255, so four characters always suffice. to_chars
      // writes no terminating zero, which is why the append is bounded by the returned end.
      char digits[4];
      const auto end = std::to_chars(digits, digits + sizeof digits, unsigned{files[f][i]}).ptr;
      out.append(digits, end);
    }
    out += ']';
  }
  out += ']';
  return out;
}

}  // namespace

Result<CommandAnswer> effect_previews_command(CommandCall& call) {
  auto args = call.args<EffectPreviewsArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  // The job owns a copy of the paths and the moved arguments, so it refers to no local of this
  // command. Arguments and state were checked first, so a bad request never reaches the renderer.
  auto previews = unwrap(call.blocking([paths = (*state)->library.paths, args = std::move(*args)] {
    return render_effect_previews(paths, args.id, args.candidates, kEffectPreviewSize,
                                  application_video_services());
  }));
  if (!previews) return Err(std::move(previews.error()));
  return CommandAnswer::json(byte_arrays_json(*previews));
}

Result<CommandAnswer> auto_edit_command(CommandCall& call) {
  auto args = call.args<AutoEditArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  // Computed directly in the handler, without call.blocking, so the thread that runs the command
  // is occupied until the edit is ready.
  auto edit = auto_edit_from_thumbnail((*state)->library.paths, args->id, args->contrast, args->color, args->edit);
  if (!edit) return Err(std::move(edit.error()));
  return CommandAnswer::json(serialize_edit(*edit));
}

// The second value decides where a handler runs. auto_edit does its work on the main thread, so
// anything slow added to it delays that thread; effect_previews is a task and hands its rendering
// to call.blocking.
std::vector<CommandSpec> edit_render_command_rows() {
  return {
      {"auto_edit", CommandRuns::Main, auto_edit_command},
      {"effect_previews", CommandRuns::Task, effect_previews_command},
  };
}

}  // namespace torvel
