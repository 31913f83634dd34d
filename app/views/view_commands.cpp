// The listing commands: filter and options on the task thread, the listing on the blocking pool.
#include "app/views/view_commands.h"

#include "app/commands/command_answers.h"
#include "app/views/detail_commands.h"
#include "app/views/path_commands.h"
#include "app/views/filter_arg_reader.h"
#include "app/views/library_interaction.h"
#include "library/auto_tags/concept_catalogue.h"
#include "library/catalog/grid_reply.h"
#include "library/core/json_writer.h"
#include "library/db/open.h"

namespace torvel {
namespace {


// Turns a database error into its text, so the functions run on the blocking pool can return it
// through the same Result as their other failures.
template <class T>
Result<T> db_text(Result<T, DbError> r) {
  if (!r) return Err(r.error().text());
  return std::move(*r);
}

}  // namespace

// Reads the filter and options first, so a bad call returns before any database work is queued.
// The blocking step then loads the concepts and builds the whole reply.
Result<CommandAnswer> grid_command(CommandCall& call) {
  auto listing = read_listing_call(call);
  if (!listing) return Err(std::move(listing.error()));
  // Copied out of the state so that the function on the pool owns its paths and query and needs
  // nothing from the application while it runs.
  const LibraryPaths paths = listing->state->library.paths;
  auto bytes =
      unwrap(call.blocking([paths, query = std::move(listing->query)]() -> Result<std::vector<std::uint8_t>> {
        auto concepts = auto_tag_concepts();
        if (!concepts) return Err(std::move(concepts.error()));
        return db_text(build_grid_reply(paths, query, *concepts));
      }));
  if (!bytes) return Err(std::move(bytes.error()));
  return CommandAnswer::raw(std::move(*bytes));
}

// Runs the grid's listing query on its own read-only connection and keeps only the folder groups.
// The tests expect the same folder JSON here as inside the grid reply, so the two must stay in
// step.
Result<CommandAnswer> folders_command(CommandCall& call) {
  auto listing = read_listing_call(call);
  if (!listing) return Err(std::move(listing.error()));
  const std::filesystem::path db = listing->state->library.paths.library_db;
  auto folders = unwrap(call.blocking([db, query = std::move(listing->query)]() -> Result<std::vector<Folder>> {
    auto conn = open_library_db_readonly(db);
    if (!conn) return Err(conn.error().text());
    auto concepts = auto_tag_concepts();
    if (!concepts) return Err(std::move(concepts.error()));
    auto found = db_text(query_grid_listing(*conn, query, *concepts));
    if (!found) return Err(std::move(found.error()));
    return std::move(found->folders);
  }));
  if (!folders) return Err(std::move(folders.error()));
  // The JSON is built after the blocking step has returned, from folders this function owns.
  return CommandAnswer::json(serialize_folder_groups(*folders));
}

// Follows the same steps as the folder list, but the query also receives the thumbs database path.
Result<CommandAnswer> timeline_command(CommandCall& call) {
  auto listing = read_listing_call(call);
  if (!listing) return Err(std::move(listing.error()));
  const LibraryPaths paths = listing->state->library.paths;
  auto buckets =
      unwrap(call.blocking([paths, query = std::move(listing->query)]() -> Result<std::vector<TimelineBucket>> {
        auto conn = open_library_db_readonly(paths.library_db);
        if (!conn) return Err(conn.error().text());
        auto concepts = auto_tag_concepts();
        if (!concepts) return Err(std::move(concepts.error()));
        return db_text(query_timeline(*conn, paths.thumbs_db, query, *concepts));
      }));
  if (!buckets) return Err(std::move(buckets.error()));
  JsonWriter w;
  w.begin_array();
  // Buckets are written in the order the query returns them, so newest first is the query's work.
  // No buckets gives an empty array.
  for (const TimelineBucket& b : *buckets) {
    w.begin_object();
    w.key("year").value(b.year);
    // The cast makes the month go out as a plain number, as in
    // {"year":2019,"month":8,"photos":0,"videos":1}.
    w.key("month").value(static_cast<unsigned>(b.month));
    w.key("photos").value(b.photos);
    w.key("videos").value(b.videos);
    w.end_object();
  }
  w.end_array();
  return CommandAnswer::json(w.take());
}

// The application's table is filled from this list, so a command of this folder can be dispatched
// only if its row is added here or in one of the three functions joined below.
std::vector<CommandSpec> view_command_rows() {
  std::vector<CommandSpec> rows = {
      {"folders", CommandRuns::Task, folders_command},
      {"grid", CommandRuns::Task, grid_command},
      {"timeline", CommandRuns::Task, timeline_command},
  };
  for (CommandSpec& row : detail_command_rows()) rows.push_back(std::move(row));
  for (CommandSpec& row : path_command_rows()) rows.push_back(std::move(row));
  for (CommandSpec& row : library_interaction_rows()) rows.push_back(std::move(row));
  return rows;
}

}  // namespace torvel
