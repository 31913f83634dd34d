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
#include <set>
#include <utility>

#include "indexer/edit/edit.h"
#include "indexer/edit/edit_save.h"
#include "indexer/sidecar/annotation_locks.h"
#include "indexer/sidecar/annotation_writers.h"
#include "indexer/sidecar/sidecar_format.h"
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
  auto select = conn.prepare_cached(
      "SELECT m.folder_id, f.path, m.filename\n"
      "FROM media m JOIN folder f ON f.id=m.folder_id\n"
      "WHERE m.id=?1 AND m.kind=0 AND f.managed=1 AND m.edit IS NOT NULL");
  if (!select) return Err(select.error().text());
  FolderGroups groups;
  std::set<std::int64_t> taken;
  for (const std::int64_t id : ids) {
    if (!taken.insert(id).second) continue;
    select->reset();
    if (auto b = select->bind_int64(1, id); !b) return Err(b.error().text());
    auto row = select->step();
    if (!row) return Err(row.error().text());
    if (!*row) continue;
    auto folder_id = select->column_int64(0);
    auto path = select->column_text(1);
    auto name = select->column_text(2);
    if (!folder_id) return Err(folder_id.error().text());
    if (!path) return Err(path.error().text());
    if (!name) return Err(name.error().text());
    groups[{*folder_id, std::move(*path)}].emplace_back(id, std::move(*name));
  }
  return groups;
}

// One photo's check outside any transaction: none when it no longer qualifies (dropped silently).
Result<std::optional<ResetCandidate>> precheck(Connection& conn, std::int64_t folder_id, std::int64_t id,
                                               const std::string& filename) {
  auto still = conn.prepare_cached(
      "SELECT m.edit, (m.kind=0 AND f.managed=1 AND m.folder_id=?2)\n"
      "FROM media m JOIN folder f ON f.id=m.folder_id WHERE m.id=?1");
  if (!still) return Err(still.error().text());
  if (auto b = still->bind_int64(1, id); !b) return Err(b.error().text());
  if (auto b = still->bind_int64(2, folder_id); !b) return Err(b.error().text());
  auto row = still->step();
  if (!row) return Err(row.error().text());
  if (!*row) return std::optional<ResetCandidate>();
  auto edit_text = still->column_optional_text(0);
  auto qualifies = still->column_int64(1);
  if (!edit_text) return Err(edit_text.error().text());
  if (!qualifies) return Err(qualifies.error().text());
  if (!*edit_text || *qualifies == 0) return std::optional<ResetCandidate>();

  auto history = conn.prepare_cached(
      "SELECT h.cur IS m.edit, h.past FROM media m\n"
      "LEFT JOIN edit_history h ON h.media_id=m.id WHERE m.id=?1");
  if (!history) return Err(history.error().text());
  if (auto b = history->bind_int64(1, id); !b) return Err(b.error().text());
  auto hrow = history->step();
  if (!hrow) return Err(hrow.error().text());
  if (*hrow) {
    auto current = history->column_int64(0);
    if (!current) return Err(current.error().text());
    if (*current != 0) {
      auto past = history->column_optional_text(1);
      if (!past) return Err(past.error().text());
      if (!*past) return Err(undo_history_corrupt_text());
      if (auto list = edit_list_from_json(**past); !list) return Err(list.error());
    }
  }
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
  auto folder = conn.prepare_cached("UPDATE folder SET sidecar_mtime=?2 WHERE id=?1");
  if (!folder) return Err(folder.error().text());
  if (auto b = folder->bind_int64(1, folder_id); !b) return Err(b.error().text());
  if (auto b = folder->bind_optional_int64(2, sidecar_time); !b) return Err(b.error().text());
  if (auto r = folder->run(); !r) return Err(r.error().text());

  std::vector<std::int64_t> reset;
  for (const ResetCandidate& c : candidates) {
    auto history = conn.prepare_cached(
        "SELECT h.cur IS m.edit, h.past FROM media m\n"
        "LEFT JOIN edit_history h ON h.media_id=m.id WHERE m.id=?1 AND m.edit=?2");
    if (!history) return Err(history.error().text());
    if (auto b = history->bind_int64(1, c.id); !b) return Err(b.error().text());
    if (auto b = history->bind_text(2, c.edit_text); !b) return Err(b.error().text());
    auto row = history->step();
    if (!row) return Err(row.error().text());
    if (!*row) return Err(with_id("indexer.edit_changed_during_scan", c.id));

    std::vector<Edit> past;
    auto current = history->column_int64(0);
    if (!current) return Err(current.error().text());
    if (*current != 0) {
      auto past_text = history->column_optional_text(1);
      if (!past_text) return Err(past_text.error().text());
      if (!*past_text) return Err(undo_history_corrupt_text());
      auto list = edit_list_from_json(**past_text);
      if (!list) return Err(list.error());
      past = std::move(*list);
    }
    past.push_back(c.edit);
    if (past.size() > kEditHistoryLimit) past.erase(past.begin(), past.end() - kEditHistoryLimit);

    auto clear = conn.prepare_cached("UPDATE media SET edit=NULL WHERE id=?1 AND kind=0 AND folder_id=?2 AND edit=?3");
    if (!clear) return Err(clear.error().text());
    if (auto b = clear->bind_int64(1, c.id); !b) return Err(b.error().text());
    if (auto b = clear->bind_int64(2, folder_id); !b) return Err(b.error().text());
    if (auto b = clear->bind_text(3, c.edit_text); !b) return Err(b.error().text());
    if (auto r = clear->run(); !r) return Err(r.error().text());
    if (conn.changes() != 1) return Err(with_id("indexer.edit_update_failed", c.id));

    auto keep = conn.prepare_cached(
        "INSERT OR REPLACE INTO edit_history(media_id,cur,past,future)\n"
        "VALUES(?1,NULL,?2,'[]')");
    if (!keep) return Err(keep.error().text());
    if (auto b = keep->bind_int64(1, c.id); !b) return Err(b.error().text());
    if (auto b = keep->bind_text(2, edit_list_to_json(past)); !b) return Err(b.error().text());
    if (auto r = keep->run(); !r) return Err(r.error().text());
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

  ResetEditsResult result;
  for (const auto& [key, entries] : *groups) {
    const auto& [folder_id, folder] = key;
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
    auto written = write_sidecar_edit(folder, names);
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
    if (write_sidecar_edit_entries(folder, previous)) {
      result.recovered.push_back(folder + ": " + reset.error());
    } else {
      result.needs_rescan.push_back(folder);
    }
  }
  for (auto* list : {&result.failed, &result.recovered, &result.needs_rescan}) std::stable_sort(list->begin(), list->end());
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
