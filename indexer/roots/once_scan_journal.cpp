// The one-time scan journal's file and its in-memory set.
#include "indexer/roots/once_scan_journal.h"

#include <nlohmann/json.hpp>

#include "indexer/roots/roots_manifest.h"
#include "indexer/roots/state_file.h"
#include "indexer/roots/strict_json.h"
#include "library/core/json_writer.h"

namespace torvel {

// Keeps a set of root keys in step with a small JSON file. Reading goes from the state file
// through the strict parser to a set of normalised keys; writing goes from the set through the
// serialiser to an atomic replacement, or to a removal when the set is empty.
// update_once_scan_journal joins the two sides: under the journal's mutex it changes the set,
// writes the file and reverses the change if the write fails.
std::filesystem::path once_scan_journal_path(const std::filesystem::path& library_dir) {
  return library_dir / "once-scans.json";
}

Result<std::set<std::string>, std::string> parse_once_scan_journal(std::string_view bytes) {
  auto doc = parse_strict_json(bytes);
  if (!doc) return Err(std::move(doc.error()));
  const nlohmann::json* version = nullptr;
  const nlohmann::json* roots = nullptr;
  if (doc->is_object()) {
    version = record_member(*doc, "version");
    roots = record_member(*doc, "roots");
    if (version == nullptr) return Err(std::string("missing field `version`"));
    if (roots == nullptr) return Err(std::string("missing field `roots`"));
  } else if (doc->is_array()) {
    // The array form is positional, version first and roots second, so any other length is refused
    // before the elements are indexed.
    if (doc->size() != 2) {
      return Err("invalid length " + std::to_string(doc->size()) + ", expected a journal of 2 elements");
    }
    version = &(*doc)[0];
    roots = &(*doc)[1];
  } else {
    return Err("invalid type: " + json_kind_text(*doc) + ", expected a one-time scan journal");
  }
  const auto v = json_u32(*version);
  if (!v) return Err("invalid type: " + json_kind_text(*version) + ", expected u32");
  if (!roots->is_array()) return Err("invalid type: " + json_kind_text(*roots) + ", expected a sequence");
  std::set<std::string> keys;
  for (const auto& key : *roots) {
    if (!key.is_string()) return Err("invalid type: " + json_kind_text(key) + ", expected a string");
    // Normalising again lets spellings that share a root_key collapse into one entry of the set,
    // however the file lists them.
    keys.insert(root_key(key.get<std::string>()));
  }
  // The version is judged last, so a document with both a wrong version and a non-text key reports
  // the key.
  if (*v != 1) return Err(std::string(kJournalVersionText));
  return keys;
}

std::string serialize_once_scan_journal(const std::set<std::string>& keys) {
  JsonWriter w;
  w.begin_object();
  w.key("version").value(1);
  w.key("roots").begin_array();
  for (const std::string& key : keys) w.value(key);
  w.end_array();
  w.end_object();
  return w.take();
}

Result<std::set<std::string>, std::string> read_once_scan_journal(const std::filesystem::path& path) {
  auto bytes = read_state_file(path);
  if (!bytes) return Err(bytes.error().text());
  // The outer result was the read error; the inner optional is empty when there is no file, which
  // means that nothing is pending.
  if (!*bytes) return std::set<std::string>{};
  return parse_once_scan_journal(**bytes);
}

Status<std::string> write_once_scan_journal(const std::filesystem::path& path, const std::set<std::string>& keys) {
  if (keys.empty()) return remove_state_file(path);
  return replace_state_file(path, serialize_once_scan_journal(keys));
}

Status<std::string> update_once_scan_journal(OnceScanJournal& journal, std::string_view root, bool add) {
  // The guard lives until the function returns, so the file write below happens under the lock and
  // two updates cannot interleave.
  auto pending = journal.pending.lock();
  if (!pending) return Err(std::string(kJournalLockPoisonedText));
  const std::string key = root_key(root);
  // insert reports false for a key already there and erase returns 0 for one that is absent; in
  // both cases the set is unchanged and the file needs no write.
  if (add ? !(*pending)->insert(key).second : (*pending)->erase(key) == 0) return {};
  if (auto s = write_once_scan_journal(journal.path, **pending); !s) {
    // The early return above guarantees that this call really changed the set, so the opposite
    // operation restores exactly the earlier content.
    if (add) {
      (*pending)->erase(key);
    } else {
      (*pending)->insert(key);
    }
    return Err(std::move(s.error()));
  }
  return {};
}

}  // namespace torvel
