// The roots manifest's reader and writer.
#include "indexer/roots/roots_manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "indexer/roots/state_file.h"
#include "indexer/roots/strict_json.h"
#include "indexer/scan_store/folder_rows.h"
#include "indexer/scan_store/media_removal.h"
#include "library/catalog/path_key.h"
#include "library/catalog/root_table.h"
#include "library/db/open.h"
#include "library/db/writer_lock.h"

namespace torvel {
namespace {

// Converts roots between JSON, database rows and RootSetting values, and keeps roots.json and the
// table in step. Loading takes the file's entries first, adds table rows whose path is not yet
// present, and sorts the result. Saving normalises and deduplicates, replaces the file, then
// updates the table and folder flags in one database step, restoring the file if that step fails.
// The JSON readers check shape before use: this one yields nullopt for the whole document if a
// single root is bad, so no partial list gets out.
std::optional<std::vector<RootSetting>> manifest_roots(const nlohmann::json& doc) {
  const nlohmann::json* version = nullptr;
  const nlohmann::json* roots = nullptr;
  if (doc.is_object()) {
    version = record_member(doc, "version");
    roots = record_member(doc, "roots");
  } else if (doc.is_array() && doc.size() == 2) {
    version = &doc[0];
    roots = &doc[1];
  }
  if (version == nullptr || roots == nullptr || !json_u32(*version) || !roots->is_array()) {
    return std::nullopt;
  }
  std::vector<RootSetting> out;
  for (const auto& r : *roots) {
    auto setting = root_setting_from_json(r);
    if (!setting) return std::nullopt;
    out.push_back(std::move(*setting));
  }
  return out;
}

// The sort is stable, so entries whose path keys compare equal stay in the order they were
// gathered.
void sort_by_path_key(std::vector<RootSetting>& roots) {
  std::stable_sort(roots.begin(), roots.end(),
                   [](const RootSetting& a, const RootSetting& b) { return path_key_less(a.path, b.path); });
}

Result<std::vector<RootSetting>, std::string> table_roots(Connection& library) {
  auto stored = load_root_rows(library);
  if (!stored) return Err(stored.error().text());
  std::vector<RootSetting> rows;
  for (StoredRootRow& row : *stored) rows.push_back({std::move(row.path), root_policy_from_column(row.policy)});
  return rows;
}

// Steps of save_roots that run on the database, in one transaction under the writer lock.
Status<std::string> store_root_rows(Connection& library, const std::vector<RootSetting>& roots) {
  // The first failing step returns its error from the lambda, so the later steps do not run.
  return with_library_write(library, TransactionMode::Deferred, [&]() -> Status<std::string> {
    if (auto s = replace_root_rows(library, roots); !s) return Err(s.error().text());
    auto folders = load_folder_paths(library);
    if (!folders) return Err(folders.error().text());
    for (const auto& [id, path] : *folders) {
      const auto policy = root_policy_for_path(roots, path);
      // A folder that no root covers has no policy here, and its flag is left as it was.
      if (!policy) continue;
      // Once and Always both count as managed; the difference between them does not reach the
      // folder rows.
      if (auto s = set_folder_managed(library, id, *policy != RootPolicy::Excluded); !s) {
        return Err(s.error().text());
      }
    }
    // Must follow the loop above: the choice of managed copies depends on the flags just set.
    if (auto s = repoint_duplicates_to_managed(library); !s) return Err(s.error().text());
    return {};
  });
}

}  // namespace

Result<RootPolicy, std::string> root_policy_from_json(const nlohmann::json& value) {
  const std::string* name = nullptr;
  // Holds the member name for the object form, because name points at it until the end of the
  // function. For {"once":null} it becomes "once" and is looked up just like the plain text
  // "once".
  std::string key;
  if (value.is_string()) {
    name = value.get_ptr<const std::string*>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    key = value.begin().key();
    name = &key;
  } else {
    return Err("invalid type: " + json_kind_text(value) + ", expected a root policy");
  }
  if (auto policy = root_policy_from_text(*name)) return *policy;
  return Err("unknown variant `" + *name + "`, expected one of `once`, `always`, `excluded`");
}

Result<RootSetting, std::string> root_setting_from_json(const nlohmann::json& value) {
  const nlohmann::json* path = nullptr;
  const nlohmann::json* policy = nullptr;
  // The object form names the absent field in its error. The array form is accepted only with
  // exactly two elements, so ["/photos","once"] is a root, and an array of three falls through to
  // the type error.
  if (value.is_object()) {
    path = record_member(value, "path");
    policy = record_member(value, "policy");
    if (path == nullptr) return Err(std::string("missing field `path`"));
    if (policy == nullptr) return Err(std::string("missing field `policy`"));
  } else if (value.is_array() && value.size() == 2) {
    path = &value[0];
    policy = &value[1];
  } else {
    return Err("invalid type: " + json_kind_text(value) + ", expected a root setting");
  }
  if (!path->is_string()) return Err("invalid type: " + json_kind_text(*path) + ", expected a string");
  auto p = root_policy_from_json(*policy);
  if (!p) return Err(std::move(p.error()));
  return RootSetting{path->get<std::string>(), *p};
}

RootPolicy root_policy_from_column(std::int64_t value) {
  if (value == 0) return RootPolicy::Excluded;
  if (value == 1) return RootPolicy::Once;
  return RootPolicy::Always;
}

std::optional<std::vector<RootSetting>> parse_roots_manifest(std::string_view bytes) {
  auto doc = parse_strict_json(bytes);
  if (!doc) return std::nullopt;
  // This test comes before the versioned forms. A bare ["/a","/b"] is two Always roots, not a
  // version and a list, while [1,[]] contains a non-text and goes on to manifest_roots. An empty
  // array passes too and gives an empty list.
  if (doc->is_array() && std::all_of(doc->begin(), doc->end(), [](const auto& v) { return v.is_string(); })) {
    std::vector<RootSetting> out;
    for (const auto& v : *doc) out.push_back({v.get<std::string>(), RootPolicy::Always});
    return out;
  }
  return manifest_roots(*doc);
}

std::string serialize_roots_manifest(const std::vector<RootSetting>& roots) {
  // ordered_json keeps members in insertion order, so version precedes roots and path precedes
  // policy in the written file.
  nlohmann::ordered_json doc;
  doc["version"] = 1;
  doc["roots"] = nlohmann::ordered_json::array();
  for (const RootSetting& root : roots) {
    nlohmann::ordered_json entry;
    entry["path"] = root.path;
    entry["policy"] = std::string(root_policy_text(root.policy));
    doc["roots"].push_back(std::move(entry));
  }
  // The replace handler substitutes bytes that are not valid UTF-8; with the default handler dump
  // would throw on such a path.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::vector<RootSetting>, std::string> load_roots_on(const LibraryPaths& paths, Connection& library) {
  auto table = table_roots(library);
  if (!table) return Err(std::move(table.error()));
  std::vector<RootSetting> roots;
  // A file that cannot be read, does not exist or does not parse leaves roots empty, and the table
  // alone then supplies the list.
  if (auto bytes = read_state_file(paths.roots_json); bytes && *bytes) {
    roots = parse_roots_manifest(**bytes).value_or(std::vector<RootSetting>{});
  }
  // The file wins on conflict: if it lists /a as once and the table has /a as always, the row is
  // dropped. The search also covers rows appended in earlier rounds, so same-path rows in the
  // table are merged as well.
  for (RootSetting& row : *table) {
    const bool known =
        std::any_of(roots.begin(), roots.end(), [&](const RootSetting& r) { return same_path(r.path, row.path); });
    if (!known) roots.push_back(std::move(row));
  }
  sort_by_path_key(roots);
  return roots;
}

Result<std::vector<RootSetting>, std::string> load_roots(const LibraryPaths& paths) {
  auto library = open_library_db(paths.library_db);
  if (!library) return Err(library.error().text());
  return load_roots_on(paths, *library);
}

Status<std::string> save_roots(const LibraryPaths& paths, std::vector<RootSetting> roots) {
  std::vector<RootSetting> kept;
  // All paths are normalised before anything is written, so one bad path leaves both the file and
  // the table untouched. Comparison happens on the normalised text, and the first entry for a path
  // decides its policy.
  for (RootSetting& root : roots) {
    auto normal = normalize_root_path(root.path);
    if (!normal) return Err(normal.error().text());
    root.path = path_text(*normal);
    const bool seen =
        std::any_of(kept.begin(), kept.end(), [&](const RootSetting& k) { return same_path(k.path, root.path); });
    if (!seen) kept.push_back(std::move(root));
  }
  sort_by_path_key(kept);

  // The restore copy: a failed database step puts the file back as the caller found it.
  const auto previous = read_state_file(paths.roots_json);
  // The file is replaced before the database is opened; a failure here returns with the table
  // untouched and nothing to restore.
  if (auto s = replace_state_file(paths.roots_json, serialize_roots_manifest(kept)); !s) {
    return Err(std::move(s.error()));
  }
  // Restoring is best effort: its own result is dropped so that the caller receives the database
  // error that caused it.
  auto restore = [&] {
    if (previous && *previous) {
      (void)replace_state_file(paths.roots_json, **previous);
    } else {
      std::error_code ignored;
      std::filesystem::remove(paths.roots_json, ignored);
    }
  };
  auto library = open_library_db(paths.library_db);
  if (!library) {
    restore();
    return Err(library.error().text());
  }
  // store_root_rows receives the same deduplicated, sorted list that went into the file, which
  // keeps the two copies equal.
  if (auto s = store_root_rows(*library, kept); !s) {
    restore();
    return Err(std::move(s.error()));
  }
  return {};
}

std::string root_key(std::string_view path) {
  auto normal = normalize_root_path(std::filesystem::path(std::string(path)));
  // Falling back to the given text means that this function has no error to report and a caller
  // always gets a usable key.
  if (!normal) return std::string(path);
  return path_text(*normal);
}

}  // namespace torvel
