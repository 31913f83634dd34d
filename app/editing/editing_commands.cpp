// The bodies of the editing commands: arguments first, then the state, then the edit operation.
#include "app/editing/editing_commands.h"

#include <cstdint>
#include <optional>
#include <tuple>

#include "app/commands/command_answers.h"
#include "indexer/edit/edit.h"
#include "indexer/edit/edit_normalize.h"
#include "indexer/edit/edit_reset.h"
#include "indexer/edit/edit_save.h"
#include "indexer/edit/edit_tables.h"

namespace torvel {
namespace {

// Read through `fields()`, which names the key, the member it fills and the converter. A missing
// `edit` or a value edit_from_json_value refuses ends the command in an error naming the key.
struct EditTablesArgs {
  Edit edit;
  static auto fields() { return std::tuple{arg_field("edit", &EditTablesArgs::edit, edit_from_json_value)}; }
};

struct SetEditArgs {
  std::int64_t id = 0;
  Edit edit;
  // May be left out or null, and set_edit still succeeds. The lists already stored then no longer
  // belong to the new edit, so edit_history answers empty ones.
  std::optional<EditHistory> history;
  static auto fields() {
    return std::tuple{arg_field("id", &SetEditArgs::id),
                      arg_field("edit", &SetEditArgs::edit, edit_from_json_value),
                      arg_field("history", &SetEditArgs::history, edit_history_from_json_value)};
  }
};

struct EditHistoryArgs {
  std::int64_t id = 0;
  static auto fields() { return std::tuple{arg_field("id", &EditHistoryArgs::id)}; }
};

struct ResetArgs {
  std::vector<std::int64_t> ids;
  static auto fields() { return std::tuple{arg_field("ids", &ResetArgs::ids)}; }
};

}  // namespace

// Needs no state, only the argument. sanitize_edit has to come first, because the tables are made
// from whatever numbers they are given: a sharpen of 5 is limited to 1 and comes out as 2.0. An
// edit that changes nothing answers null.
Result<CommandAnswer> edit_tables_command(CommandCall& call) {
  auto args = call.args<EditTablesArgs>();
  if (!args) return Err(std::move(args.error()));
  return CommandAnswer::json(edit_tables_json(compute_edit_tables(sanitize_edit(std::move(args->edit)))));
}

Result<CommandAnswer> set_edit_command(CommandCall& call) {
  auto args = call.args<SetEditArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  return respond_folder_list(save_edit((*state)->library.paths, args->id, args->edit, args->history));
}

Result<CommandAnswer> edit_history_command(CommandCall& call) {
  auto args = call.args<EditHistoryArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  // An unreadable history is shown as none: the viewer then starts a fresh one.
  auto history = load_edit_history((*state)->library.paths, args->id);
  return CommandAnswer::json(edit_history_to_json(history.value_or(EditHistory{})));
}

Result<CommandAnswer> reset_photo_edits_command(CommandCall& call) {
  auto args = call.args<ResetArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  // The closure holds its own copy of the database path and takes over the ids, so the work on the
  // pool refers to neither `args` nor `state`. unwrap leaves a single Result to test, whether the
  // failure came from the pool or from the reset.
  auto result = unwrap(call.blocking([db = (*state)->library.paths.library_db, ids = std::move(args->ids)] {
    return reset_edits_in_library(db, ids);
  }));
  if (!result) return Err(std::move(result.error()));
  return CommandAnswer::json(reset_edits_result_json(*result));
}

// Only reset_photo_edits is a Task, as its body hands work to the blocking pool through
// call.blocking; the other three do theirs directly on the main thread.
std::vector<CommandSpec> editing_command_rows() {
  return {
      {"edit_history", CommandRuns::Main, edit_history_command},
      {"edit_tables", CommandRuns::Main, edit_tables_command},
      {"reset_photo_edits", CommandRuns::Task, reset_photo_edits_command},
      {"set_edit", CommandRuns::Main, set_edit_command},
  };
}

}  // namespace torvel
