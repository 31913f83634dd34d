// Reading the configured roots for a scan.
#include "indexer/scan_pipeline/scan_roots.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "library/catalog/path_key.h"

namespace torvel {

namespace {

// Builds one list of roots from two sources, the JSON manifest and the rows of table `root`.
// load_scan_roots reads the table first, so a database error ends the call before the file is
// opened. It then takes the manifest's roots, appends the rows whose path matches none already in
// the list, and sorts the result. Policies in the manifest go through policy_of, which accepts a
// string or an object with one key and a null value.
std::optional<RootPolicy> policy_of(const nlohmann::json& value) {
  if (value.is_string()) return root_policy_from_text(value.get<std::string>());
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return root_policy_from_text(value.begin().key());
  }
  return std::nullopt;
}

// The roots of the file's two accepted forms; nothing for any other content.
std::vector<RootSetting> roots_from_manifest(const std::string& bytes) {
  // With exceptions turned off by the last argument, malformed text comes back as a discarded
  // value and is handled by the next line.
  const nlohmann::json doc = nlohmann::json::parse(bytes, nullptr, false);
  if (doc.is_discarded()) return {};
  std::vector<RootSetting> out;
  // ["/a", "/b"] is caught here as two paths, so it never reaches the two-element form below; an
  // empty array also ends here, with no roots.
  if (doc.is_array() && std::all_of(doc.begin(), doc.end(), [](const auto& v) { return v.is_string(); })) {
    for (const auto& v : doc) out.push_back({v.get<std::string>(), RootPolicy::Always});
    return out;
  }
  const nlohmann::json* roots = nullptr;
  if (doc.is_object() && doc.contains("roots") && doc.contains("version")) roots = &doc["roots"];
  // The positional form of the same record: the second element is the root list, and the first is
  // not examined.
  if (doc.is_array() && doc.size() == 2) roots = &doc[1];
  if (roots == nullptr || !roots->is_array()) return {};
  for (const auto& r : *roots) {
    const nlohmann::json* path = nullptr;
    const nlohmann::json* policy = nullptr;
    if (r.is_object() && r.contains("path") && r.contains("policy")) {
      path = &r["path"];
      policy = &r["policy"];
    } else if (r.is_array() && r.size() == 2) {
      path = &r[0];
      policy = &r[1];
    }
    // path and policy are set together, so this check also covers the dereference of policy below.
    // One bad entry discards the whole manifest, including the roots already collected.
    if (path == nullptr || !path->is_string()) return {};
    auto p = policy_of(*policy);
    if (!p) return {};
    out.push_back({path->get<std::string>(), *p});
  }
  return out;
}

}  // namespace

Result<std::vector<RootSetting>, std::string> load_scan_roots(const LibraryPaths& paths,
                                                             Connection& library) {
  std::vector<RootSetting> table;
  auto query = library.prepare("SELECT path, policy FROM root ORDER BY id");
  if (!query) return Err(query.error().text());
  for (;;) {
    auto row = query->step();
    if (!row) return Err(row.error().text());
    if (!*row) break;
    auto path = query->column_text(0);
    if (!path) return Err(path.error().text());
    auto value = query->column_int64(1);
    if (!value) return Err(value.error().text());
    // An unknown policy value in a row becomes Always and the row is kept, unlike in the manifest.
    table.push_back({*path, root_policy_from_db_value(*value).value_or(RootPolicy::Always)});
  }

  std::vector<RootSetting> roots;
  if (std::ifstream in(paths.roots_json, std::ios::binary); in) {
    std::stringstream bytes;
    bytes << in.rdbuf();
    roots = roots_from_manifest(bytes.str());
  }
  for (RootSetting& row : table) {
    // The manifest's entry wins over a row with the same path. The list grows as rows are added,
    // so a later row that repeats an earlier row's path is dropped too.
    const bool known = std::any_of(roots.begin(), roots.end(),
                                   [&](const RootSetting& r) { return same_path(r.path, row.path); });
    if (!known) roots.push_back(std::move(row));
  }
  std::stable_sort(roots.begin(), roots.end(), [](const RootSetting& a, const RootSetting& b) {
    return path_key_less(a.path, b.path);
  });
  return roots;
}

}  // namespace torvel
