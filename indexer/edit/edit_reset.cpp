// The reset of photo edits, folder by folder.
//
// Order per folder, and why: everything that could stop the folder (an unreadable edit or
// history) is checked before anything is written, so a folder either changes whole or not at
// all; the sidecar is written before the catalogue, as every edit writer does; the transaction
// re-reads each photo with its edit text as a condition, so an edit that a scan imported after the
// check makes the folder fail instead of clearing an edit nobody saw; and a failed transaction
// writes every candidate's edit back into the sidecar.
#include "indexer/edit/edit_reset.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "indexer/edit/edit.h"
#include "indexer/edit/edit_save.h"
#include "indexer/edit/edit_sql.h"
#include "indexer/write_locks/write_locks.h"
#include "indexer/sidecar/annotation_writers.h"
#include "indexer/sidecar/sidecar_format.h"
#include "library/catalog/folder_root.h"
#include "library/core/id_lists.h"
#include "library/core/json_writer.h"
#include "library/db/open.h"
#include "library/db/writer_lock.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using FolderKey = std::pair<std::int64_t, std::string>;  // folder id, path
using FolderGroups = std::map<FolderKey, std::vector<std::pair<std::int64_t, std::string>>>;

struct ResetCandidate {
  Edit edit;
  std::string filename;
  std::string edit_text;
  nlohmann::json edit_value;
  std::int64_t id = 0;
};

std::string with_id(std::string_view key, std::int64_t id) {
  return translate_message(current_locale(), key, {{"id", std::to_string(id)}});
}

Result<FolderGroups> select_groups(Connection& conn, std::span<const std::int64_t> ids) {
  FolderGroups groups;
  for (const std::int64_t id : distinct_ids(ids)) {  // a repeated id counts at its first mention
    auto select = bound_statement(conn,
                                  "SELECT m.folder_id, f.path, m.filename\n"
                                  "FROM media m JOIN folder f ON f.id=m.folder_id\n"
                                  "WHERE m.id=?1 AND m.kind=0 AND f.managed=1 AND m.edit IS NOT NULL",
                                  {id});
    if (!select) return Err(select.error());
    auto row = next_row(*select);
    if (!row) return Err(row.error());
    if (!*row) continue;
    auto folder_id = column_or_text(select->column_int64(0));
    auto path = column_or_text(select->column_text(1));
    auto name = column_or_text(select->column_text(2));
    if (!folder_id) return Err(folder_id.error());
    if (!path) return Err(path.error());
    if (!name) return Err(name.error());
    groups[{*folder_id, std::move(*path)}].emplace_back(id, std::move(*name));
  }
  return groups;
}

// The photo's history row as "SELECT h.cur IS m.edit, h.past" reads it (under `sql` with its
// params): none when the query finds no row, else the valid past list, empty when the row is
// stale or missing. A current row whose past is NULL or unreadable is a failure.
Result<std::optional<std::vector<Edit>>> current_past(Connection& conn, std::string_view sql,
                                                      std::initializer_list<SqlParam> params) {
  auto stmt = bound_statement(conn, sql, params);
  if (!stmt) return Err(stmt.error());
  auto row = next_row(*stmt);
  if (!row) return Err(row.error());
  if (!*row) return std::optional<std::vector<Edit>>();
  auto current = column_or_text(stmt->column_int64(0));
  if (!current) return Err(current.error());
  if (*current == 0) return std::optional<std::vector<Edit>>(std::vector<Edit>());
  auto past = column_or_text(stmt->column_optional_text(1));
  if (!past) return Err(past.error());
  if (!*past) return Err(undo_history_corrupt_text());
  auto list = edit_list_from_json(**past);
  if (!list) return Err(list.error());
  return std::optional<std::vector<Edit>>(std::move(*list));
}

// One photo's check outside any transaction: none when it no longer qualifies (dropped silently).
Result<std::optional<ResetCandidate>> precheck(Connection& conn, std::int64_t folder_id, std::int64_t id,
                                               const std::string& filename) {
  auto still = bound_statement(conn,
                               "SELECT m.edit, (m.kind=0 AND f.managed=1 AND m.folder_id=?2)\n"
                               "FROM media m JOIN folder f ON f.id=m.folder_id WHERE m.id=?1",
                               {id, folder_id});
  if (!still) return Err(still.error());
  auto row = next_row(*still);
  if (!row) return Err(row.error());
  if (!*row) return std::optional<ResetCandidate>();
  auto edit_text = column_or_text(still->column_optional_text(0));
  auto qualifies = column_or_text(still->column_int64(1));
  if (!edit_text) return Err(edit_text.error());
  if (!qualifies) return Err(qualifies.error());
  if (!*edit_text || *qualifies == 0) return std::optional<ResetCandidate>();

  auto past = current_past(conn,
                           "SELECT h.cur IS m.edit, h.past FROM media m\n"
                           "LEFT JOIN edit_history h ON h.media_id=m.id WHERE m.id=?1",
                           {id});
  if (!past) return Err(past.error());
  auto edit = edit_params_from_json(**edit_text);
  if (!edit) return Err(edit.error());
  auto value = parse_sidecar_text(**edit_text);
  if (!value) return Err(value.error());
  return std::optional<ResetCandidate>(
      ResetCandidate{std::move(*edit), filename, std::move(**edit_text), std::move(*value), id});
}

// The catalogue half of one folder, inside its immediate transaction; the reset ids on success.
Result<std::vector<std::int64_t>> reset_folder(Connection& conn, std::int64_t folder_id,
                                               std::optional<std::int64_t> sidecar_time,
                                               const std::vector<ResetCandidate>& candidates) {
  if (auto s = execute_sql(conn, "UPDATE folder SET sidecar_mtime=?2 WHERE id=?1", {folder_id, sidecar_time});
      !s) {
    return Err(s.error());
  }
  std::vector<std::int64_t> reset;
  for (const ResetCandidate& c : candidates) {
    auto past = current_past(conn,
                             "SELECT h.cur IS m.edit, h.past FROM media m\n"
                             "LEFT JOIN edit_history h ON h.media_id=m.id WHERE m.id=?1 AND m.edit=?2",
                             {c.id, c.edit_text});
    if (!past) return Err(past.error());
    if (!*past) return Err(with_id("indexer.edit_changed_during_scan", c.id));
    std::vector<Edit>& list = **past;
    list.push_back(c.edit);
    if (list.size() > kEditHistoryLimit) list.erase(list.begin(), list.end() - kEditHistoryLimit);

    auto clear =
        execute_sql(conn, "UPDATE media SET edit=NULL WHERE id=?1 AND kind=0 AND folder_id=?2 AND edit=?3",
                    {c.id, folder_id, c.edit_text});
    if (!clear) return Err(clear.error());
    if (conn.changes() != 1) return Err(with_id("indexer.edit_update_failed", c.id));
    auto keep = execute_sql(conn,
                            "INSERT OR REPLACE INTO edit_history(media_id,cur,past,future)\n"
                            "VALUES(?1,NULL,?2,'[]')",
                            {c.id, edit_list_to_json(list)});
    if (!keep) return Err(keep.error());
    reset.push_back(c.id);
  }
  return reset;
}

}  // namespace

Result<ResetEditsResult> reset_edits_in_library(const std::filesystem::path& library_db,
                                                std::span<const std::int64_t> ids, const ResetEditsHooks& hooks) {
  auto operation = edit_operation_lock().lock();
  if (!operation) return Err(kEditLockPoisonedText);
  auto conn = open_library_db(library_db);
  if (!conn) return Err(conn.error().text());
  auto groups = select_groups(*conn, ids);
  if (!groups) return Err(groups.error());
  auto roots = stored_root_paths(*conn);
  if (!roots) return Err(roots.error().text());

  ResetEditsResult result;
  for (const auto& [key, entries] : *groups) {
    // Named rather than bound: the reset's lambda below captures them.
    const auto& folder_id = std::get<0>(key);
    const auto& folder = std::get<1>(key);
    std::vector<ResetCandidate> candidates;
    bool checked = true;
    for (const auto& [id, filename] : entries) {
      auto candidate = precheck(*conn, folder_id, id, filename);
      if (!candidate) {
        checked = false;
        break;
      }
      if (*candidate) candidates.push_back(std::move(**candidate));
    }
    if (!checked) {
      result.failed.push_back(folder);
      continue;
    }
    if (candidates.empty()) continue;

    std::vector<std::string> names;
    for (const ResetCandidate& c : candidates) names.push_back(c.filename);
    const std::string root = folder_write_root(*roots, folder);
    auto written = write_sidecar_edit(folder, names, root);
    if (!written) {
      result.failed.push_back(folder);
      continue;
    }

    if (hooks.before_transaction) hooks.before_transaction(folder);
    auto reset = with_library_write(*conn, TransactionMode::Immediate,
                                    [&] { return reset_folder(*conn, folder_id, *written, candidates); });
    if (reset) {
      result.reset.insert(result.reset.end(), reset->begin(), reset->end());
      continue;
    }
    // Rolled back, library_writer_lock released: put every candidate's edit back.
    std::vector<std::pair<std::string, nlohmann::json>> previous;
    for (const ResetCandidate& c : candidates) previous.emplace_back(c.filename, c.edit_value);
    if (write_sidecar_edit_entries(folder, previous, root)) {
      result.recovered.push_back(folder + ": " + reset.error());
    } else {
      result.needs_rescan.push_back(folder);
    }
  }
  for (auto* list : {&result.failed, &result.recovered, &result.needs_rescan})
    std::stable_sort(list->begin(), list->end());
  return result;
}

std::string reset_edits_result_json(const ResetEditsResult& result) {
  JsonWriter out;
  out.begin_object().key("reset").begin_array();
  for (std::int64_t id : result.reset) out.value(id);
  out.end_array();
  for (const auto& [key, list] : {std::pair{"failed", &result.failed}, std::pair{"recovered", &result.recovered},
                                  std::pair{"needs_rescan", &result.needs_rescan}}) {
    out.key(key).begin_array();
    for (const std::string& text : *list) out.value(text);
    out.end_array();
  }
  out.end_object();
  return out.take();
}

}  // namespace torvel
