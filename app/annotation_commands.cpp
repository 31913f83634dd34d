// The four annotation command bodies: arguments in the order ids, then the command's own keys;
// then the library operation; then the folder-list answer.
#include "app/annotation_commands.h"

#include "library/core/json_writer.h"
#include "library/db/library_paths.h"

namespace torvel {
namespace {

// Called only after a command's arguments have been read, so a bad argument is reported ahead of a
// state that can't be had. Either failure here, from the state or from the path lookup, reaches
// the caller as an error.
Result<LibraryPaths> state_paths(CommandCall& call) {
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  return library_paths((*state)->library_dir);
}

}  // namespace

// Takes the operation's whole result, so its error becomes the command's error. Folders that
// failed are still a successful answer: none gives [], two give ["a","b"], each path written as a
// JSON string.
Result<CommandAnswer> respond_folder_list(const Result<FailedSidecarFolders>& result) {
  if (!result) return Err(result.error());
  std::string out = "[";
  for (std::size_t i = 0; i < result->size(); ++i) {
    if (i > 0) out.push_back(',');
    append_json_string(out, (*result)[i]);
  }
  out.push_back(']');
  return CommandAnswer::json(std::move(out));
}

Result<CommandAnswer> set_star_command(CommandCall& call) {
  auto ids = call.arg<std::vector<std::int64_t>>("ids");
  if (!ids) return Err(std::move(ids.error()));
  auto star = call.arg<bool>("star");
  // Tests whether the argument could be read, not its value: a star of false passes here and
  // clears the star.
  if (!star) return Err(std::move(star.error()));
  auto paths = state_paths(call);
  if (!paths) return Err(std::move(paths.error()));
  return respond_folder_list(set_star_in_library(*paths, *ids, *star));
}

Result<CommandAnswer> set_rating_command(CommandCall& call) {
  auto ids = call.arg<std::vector<std::int64_t>>("ids");
  if (!ids) return Err(std::move(ids.error()));
  auto rating = call.arg<std::uint8_t>("rating");
  if (!rating) return Err(std::move(rating.error()));
  auto paths = state_paths(call);
  if (!paths) return Err(std::move(paths.error()));
  return respond_folder_list(set_rating_in_library(*paths, *ids, *rating));
}

// One command serves both directions: add true puts the tag on the items, false takes it off.
Result<CommandAnswer> edit_tag_command(CommandCall& call) {
  auto ids = call.arg<std::vector<std::int64_t>>("ids");
  if (!ids) return Err(std::move(ids.error()));
  auto tag = call.arg<std::string>("tag");
  if (!tag) return Err(std::move(tag.error()));
  auto add = call.arg<bool>("add");
  if (!add) return Err(std::move(add.error()));
  auto paths = state_paths(call);
  if (!paths) return Err(std::move(paths.error()));
  return respond_folder_list(edit_tag_in_library(*paths, *ids, *tag, *add));
}

// The turn is added to each item's present angle, so unlike a rating or star, sending the command
// again changes the result: 75 turns of 90 make 6750 degrees, stored as 270.
Result<CommandAnswer> rotate_command(CommandCall& call) {
  auto ids = call.arg<std::vector<std::int64_t>>("ids");
  if (!ids) return Err(std::move(ids.error()));
  auto delta = call.arg<std::int32_t>("delta");
  if (!delta) return Err(std::move(delta.error()));
  auto paths = state_paths(call);
  if (!paths) return Err(std::move(paths.error()));
  return respond_folder_list(rotate_in_library(*paths, *ids, *delta));
}

}  // namespace torvel
