// Media paths, opening, and the photos under chosen folders.
#include "app/views/path_commands.h"

#include <set>
#include <system_error>
#include <tuple>

#include "app/commands/command_answers.h"
#include "app/options/options_service.h"
#include "indexer/roots/roots_manifest.h"
#include "indexer/scan_store/folder_rows.h"
#include "library/catalog/media_details.h"
#include "library/catalog/photos_under_roots.h"
#include "library/core/json_writer.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"
#include "platform/launcher/launcher.h"

namespace torvel {
namespace fs = std::filesystem;
namespace {

// Each command here decodes its arguments into one of these structs, then fetches the state, and
// answers the first failure it meets. The commands that open or reveal something then do their
// database and file-system work inside call.blocking, on values taken out of the state beforehand.
// The photo list is built directly on the calling thread instead.
struct IdArgs {
  std::int64_t id = 0;
  static constexpr auto fields() { return std::tuple{arg_field("id", &IdArgs::id)}; }
};
struct FolderIdArgs {
  std::int64_t folder_id = 0;
  // The JSON key is folderId while the member is folder_id; a call that sends folder_id is
  // answered as missing its key.
  static constexpr auto fields() { return std::tuple{arg_field("folderId", &FolderIdArgs::folder_id)}; }
};
struct PathsArgs {
  std::vector<std::string> paths;
  static constexpr auto fields() { return std::tuple{arg_field("paths", &PathsArgs::paths)}; }
};

std::string text_of(std::string_view key) { return translate_message(current_locale(), key); }

// The row's folder path and file name, when the media is a photo or video of a managed folder.
std::optional<std::pair<std::string, std::string>> managed_media_row(const fs::path& library_db, std::int64_t id) {
  // A database that does not open, a failed query and an absent row all become nullopt, so the
  // caller cannot tell them apart.
  auto conn = open_library_db_readonly(library_db);
  if (!conn) return std::nullopt;
  auto row = query_managed_media_location(*conn, id);
  if (!row || !*row) return std::nullopt;
  return std::pair{std::move((*row)->folder), std::move((*row)->filename)};
}

// One ordinary component: no separator, not empty, not "." or "..". "\" is an ordinary file-name
// byte here.
bool plain_file_name(std::string_view name) {
  // The slash check also keeps out absolute names: appending one with the path operator / would
  // replace the folder instead of extending it.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The launcher the state names, else the desktop's (platform/launcher).
PathOpener opener_of(const AppState& state) {
  if (state.open_path) return state.open_path;
  return open_path_with_shell;
}

}  // namespace

Result<fs::path> resolve_managed_media_path(const fs::path& library_db, std::int64_t id,
                                            std::string_view message_key) {
  const auto fail = [&] { return Result<fs::path>(Err(text_of(message_key))); };
  auto row = managed_media_row(library_db, id);
  if (!row || !plain_file_name(row->second)) return fail();
  std::error_code ec;
  // Links in the folder's own path are resolved here, so a managed folder may itself be a link.
  // The parent comparison further down needs this resolved form.
  const fs::path folder = fs::canonical(row->first, ec);
  if (ec) return fail();
  const fs::path candidate = folder / row->second;
  // symlink_status looks at the entry itself. After canonical a link could no longer be told from
  // its target, so link.jpg pointing to b.jpg in the same folder has to be refused here.
  const fs::file_status own = fs::symlink_status(candidate, ec);
  if (ec || !fs::exists(own) || fs::is_directory(own) || fs::is_symlink(own)) return fail();
  const fs::path resolved = fs::canonical(candidate, ec);
  // Holds even if the entry was replaced by a link after the check above: a target in another
  // folder has a different parent.
  if (ec || resolved.parent_path() != folder) return fail();
  const fs::file_status target = fs::status(resolved, ec);
  // The earlier check ruled out only folders and links; this one also refuses pipes, sockets and
  // devices.
  if (ec || !fs::is_regular_file(target)) return fail();
  return resolved;
}

Result<CommandAnswer> managed_media_path_command(CommandCall& call) {
  auto args = call.args<IdArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  // Copied, because the closure below runs on the blocking pool and should own its values rather
  // than refer into the state.
  const fs::path db = (*state)->library.paths.library_db;
  auto path = unwrap(call.blocking(
      [db, id = args->id] { return resolve_managed_media_path(db, id, "app.media_path_unavailable"); }));
  if (!path) return Err(std::move(path.error()));
  return CommandAnswer::json(json_string(path->string()));
}

Result<CommandAnswer> open_media_command(CommandCall& call) {
  auto args = call.args<IdArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  const fs::path db = (*state)->library.paths.library_db;
  auto done = unwrap(call.blocking([db, id = args->id, open = opener_of(**state)]() -> Result<bool> {
    auto path = resolve_managed_media_path(db, id, "app.open_media_unavailable");
    if (!path) return Err(std::move(path.error()));
    // The launcher's own error text is dropped; the page gets the localized message instead.
    if (!open(*path)) return Err(text_of("app.open_media_failed"));
    return true;
  }));
  if (!done) return Err(std::move(done.error()));
  return CommandAnswer::json("null");
}

Result<CommandAnswer> open_folder_in_explorer_command(CommandCall& call) {
  auto args = call.args<FolderIdArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  const fs::path db = (*state)->library.paths.library_db;
  auto done = unwrap(call.blocking([db, id = args->folder_id, open = opener_of(**state)]() -> Result<bool> {
    // Declared outside the block so that the path outlives the connection, which is closed before
    // the folder is checked and the launcher runs.
    std::string folder;
    {
      auto conn = open_library_db_readonly(db);
      if (!conn) return Err(conn.error().text());
      auto path = query_managed_folder_path(*conn, id);
      // A failed query and a folder that is unknown or not managed give the same text. Only a
      // database that does not open reports its own error.
      if (!path || !*path) return Err(text_of("app.folder_missing"));
      folder = std::move(**path);
    }
    std::error_code ec;
    const fs::file_status target = fs::status(folder, ec);  // follows a link to its directory
    if (ec || !fs::is_directory(target)) return Err(text_of("app.folder_missing_or_access_denied"));
    // The stored path is passed on as it is, not its canonical form, so a folder registered
    // through a link opens under the link's name.
    if (!open(folder)) return Err(text_of("app.explorer_open_failed"));
    return true;
  }));
  if (!done) return Err(std::move(done.error()));
  return CommandAnswer::json("null");
}

Result<CommandAnswer> photo_ids_under_roots_command(CommandCall& call) {
  auto args = call.args<PathsArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  std::vector<std::string> roots_asked;
  for (const std::string& p : args->paths) {
    auto normal = normalize_root_path(p);
    if (!normal) return Err(normal.error().message);
    roots_asked.push_back(normal->string());
  }
  // Answered before the database is opened, so an empty request succeeds even when the library
  // cannot be read.
  if (roots_asked.empty()) return CommandAnswer::json("[]");
  const LibraryPaths& paths = (*state)->library.paths;
  auto conn = open_library_db_readonly(paths.library_db);
  if (!conn) return Err(conn.error().text());
  auto roots = load_roots_on(paths, *conn);
  if (!roots) return Err(std::move(roots.error()));
  // Filled in a block of its own so that the options lock is released before the query runs.
  std::set<std::string> enabled;
  {
    auto guard = (*state)->options->enabled_formats->lock();
    // Unlike the interaction notice, a poisoned lock ends this command with an error.
    if (!guard) return Err(kPoisonedLockText);
    // Each extension is copied, so lowering it leaves the shared options unchanged. Only ASCII
    // letters change: "JPG" becomes "jpg" and merges with an existing "jpg" in the set.
    for (std::string ext : **guard) {
      for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      enabled.insert(std::move(ext));
    }
  }
  auto ids = query_photo_ids_under_roots(*conn, roots_asked, *roots, enabled);
  if (!ids) return Err(ids.error().text());
  JsonWriter w;
  w.begin_array();
  for (std::int64_t id : *ids) w.value(id);
  w.end_array();
  return CommandAnswer::json(w.take());
}

// The commands that wait on call.blocking are registered as Task; the photo list, which does not,
// is registered as Main.
std::vector<CommandSpec> path_command_rows() {
  return {
      {"managed_media_path", CommandRuns::Task, managed_media_path_command},
      {"open_folder_in_explorer", CommandRuns::Task, open_folder_in_explorer_command},
      {"open_media", CommandRuns::Task, open_media_command},
      {"photo_ids_under_roots", CommandRuns::Main, photo_ids_under_roots_command},
  };
}

}  // namespace torvel
