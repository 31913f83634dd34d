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
#include "indexer/write_locks/write_locks.h"
#include "indexer/sidecar/annotation_writers.h"
#include "indexer/sidecar/sidecar_format.h"
#include "library/annotations/edit_rows.h"
#include "library/annotations/folder_sidecar_time.h"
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
    auto photo = read_resettable_photo(conn, id);
    if (!photo) return Err(photo.error().text());
    if (!*photo) continue;
    groups[{(*photo)->folder_id, std::move((*photo)->folder)}].emplace_back(id, std::move((*photo)->filename));
  }
  return groups;
}

// The photo's past list from its history as read (read_history_past or read_history_past_of_edit):
// none when the read found no row, else the valid past list, empty when the history row is stale
// or missing. A current row whose past is NULL or unreadable is a failure.
Result<std::optional<std::vector<Edit>>> current_past(Result<std::optional<HistoryPast>, DbError> read) {
  if (!read) return Err(read.error().text());
  if (!*read) return std::optional<std::vector<Edit>>();
  if (!(*read)->current) return std::optional<std::vector<Edit>>(std::vector<Edit>());
  if (!(*read)->past) return Err(undo_history_corrupt_text());
  auto list = edit_list_from_json(*(*read)->past);
  if (!list) return Err(list.error());
  return std::optional<std::vector<Edit>>(std::move(*list));
}

// One photo's check outside any transaction: none when it no longer qualifies (dropped silently).
Result<std::optional<ResetCandidate>> precheck(Connection& conn, std::int64_t folder_id, std::int64_t id,
                                               const std::string& filename) {
  auto still = read_reset_check(conn, id, folder_id);
  if (!still) return Err(still.error().text());
  if (!*still || !(*still)->edit_text || !(*still)->qualifies) return std::optional<ResetCandidate>();
  std::string& edit_text = *(*still)->edit_text;

  auto past = current_past(read_history_past(conn, id));
  if (!past) return Err(past.error());
  auto edit = edit_params_from_json(edit_text);
  if (!edit) return Err(edit.error());
  auto value = parse_sidecar_text(edit_text);
  if (!value) return Err(value.error());
  return std::optional<ResetCandidate>(
      ResetCandidate{std::move(*edit), filename, std::move(edit_text), std::move(*value), id});
}

// The catalogue half of one folder, inside its immediate transaction; the reset ids on success.
Result<std::vector<std::int64_t>> reset_folder(Connection& conn, std::int64_t folder_id,
                                               std::optional<std::int64_t> sidecar_time,
                                               const std::vector<ResetCandidate>& candidates) {
  if (auto s = mark_edited_folder_sidecar_time(conn, folder_id, sidecar_time); !s) return Err(s.error().text());
  std::vector<std::int64_t> reset;
  for (const ResetCandidate& c : candidates) {
    auto past = current_past(read_history_past_of_edit(conn, c.id, c.edit_text));
    if (!past) return Err(past.error());
    if (!*past) return Err(with_id("indexer.edit_changed_during_scan", c.id));
    std::vector<Edit>& list = **past;
    list.push_back(c.edit);
    if (list.size() > kEditHistoryLimit) list.erase(list.begin(), list.end() - kEditHistoryLimit);

    auto cleared = clear_photo_edit(conn, c.id, folder_id, c.edit_text);
    if (!cleared) return Err(cleared.error().text());
    if (!*cleared) return Err(with_id("indexer.edit_update_failed", c.id));
    auto keep = store_reset_edit_history(conn, c.id, edit_list_to_json(list));
    if (!keep) return Err(keep.error().text());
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
