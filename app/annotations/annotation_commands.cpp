// The four annotation command bodies: arguments in the order ids, then the command's own keys;
// then the library operation; then the folder-list answer.
#include "app/annotations/annotation_commands.h"

#include <cstdint>
#include <string>
#include <tuple>

#include "app/commands/command_answers.h"
#include "library/core/id_lists.h"
#include "library/core/json_writer.h"

namespace torvel {
namespace {

struct SetStarArgs {
  std::vector<std::int64_t> ids;
  bool star = false;
  static constexpr auto fields() {
    return std::tuple{arg_field("ids", &SetStarArgs::ids), arg_field("star", &SetStarArgs::star)};
  }
};

struct SetRatingArgs {
  std::vector<std::int64_t> ids;
  std::uint8_t rating = 0;
  static constexpr auto fields() {
    return std::tuple{arg_field("ids", &SetRatingArgs::ids), arg_field("rating", &SetRatingArgs::rating)};
  }
};

struct EditTagArgs {
  std::vector<std::int64_t> ids;
  std::string tag;
  bool add = false;
  static constexpr auto fields() {
    return std::tuple{arg_field("ids", &EditTagArgs::ids), arg_field("tag", &EditTagArgs::tag),
                      arg_field("add", &EditTagArgs::add)};
  }
};

struct RotateArgs {
  std::vector<std::int64_t> ids;
  std::int32_t delta = 0;
  static constexpr auto fields() {
    return std::tuple{arg_field("ids", &RotateArgs::ids), arg_field("delta", &RotateArgs::delta)};
  }
};

// Reads the record, then runs `operation` on the library paths of the published state. An id named
// again changes nothing more (a rotation reads every angle before it turns any), so the operation
// gets each id once.
template <class Args, class Operation>
Result<CommandAnswer> annotate(CommandCall& call, Operation operation) {
  auto args = call.args<Args>();
  if (!args) return Err(std::move(args.error()));
  args->ids = distinct_ids(args->ids);
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  return respond_folder_list(operation((*state)->library.paths, *args));
}

}  // namespace

Result<CommandAnswer> set_star_command(CommandCall& call) {
  return annotate<SetStarArgs>(call, [](const LibraryPaths& paths, const SetStarArgs& a) {
    return set_star_in_library(paths, a.ids, a.star);
  });
}

Result<CommandAnswer> set_rating_command(CommandCall& call) {
  return annotate<SetRatingArgs>(call, [](const LibraryPaths& paths, const SetRatingArgs& a) {
    return set_rating_in_library(paths, a.ids, a.rating);
  });
}

Result<CommandAnswer> edit_tag_command(CommandCall& call) {
  return annotate<EditTagArgs>(call, [](const LibraryPaths& paths, const EditTagArgs& a) {
    return edit_tag_in_library(paths, a.ids, a.tag, a.add);
  });
}

Result<CommandAnswer> rotate_command(CommandCall& call) {
  return annotate<RotateArgs>(call, [](const LibraryPaths& paths, const RotateArgs& a) {
    return rotate_in_library(paths, a.ids, a.delta);
  });
}

std::vector<CommandSpec> annotation_command_rows() {
  return {
      {"edit_tag", CommandRuns::Main, edit_tag_command},
      {"rotate", CommandRuns::Main, rotate_command},
      {"set_rating", CommandRuns::Main, set_rating_command},
      {"set_star", CommandRuns::Main, set_star_command},
  };
}

}  // namespace torvel
