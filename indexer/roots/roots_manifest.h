// The roots manifest: the folders the user put under the library's care, each with its policy.
// The list lives twice, in roots.json beside library.db (whose entries win) and in table `root`,
// which mirrors it and supplies every root the file lacks, all of them when the file is missing or
// unreadable. save_roots is the only writer of both and of the `managed` flag of folder rows.
//
// The policy has three codings: RootPolicy in memory (its enumerators carry the table's integers),
// the JSON texts "once", "always", "excluded", and the byte of a scan request (library worker).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/catalog/root_setting.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/library_paths.h"

namespace torvel {

// The policy of a parsed JSON value: its name ("once", "always", "excluded", exact case), or an
// object of exactly one member so named whose value is null. Errors: "unknown variant `NAME`,
// expected one of `once`, `always`, `excluded`", or "invalid type: KIND, expected a root policy".
Result<RootPolicy, std::string> root_policy_from_json(const nlohmann::json& value);

// A root of the manifest or of a folder-manager argument: {"path": text, "policy": policy} (other
// members skipped) or [path, policy]. The error is the reason ("missing field `path`", ...).
Result<RootSetting, std::string> root_setting_from_json(const nlohmann::json& value);

// The table's reading of column `policy`: 0 excluded, 1 once, anything else always.
RootPolicy root_policy_from_column(std::int64_t value);

// The roots of roots.json's content in file order: a bare array of texts (each an always root),
// or {"version": u32, "roots": [...]} / [version, roots] with each root {"path", "policy"} or
// [path, policy]. Unknown members are skipped; a missing or repeated member, a bad policy or any
// other content gives nullopt. Pure.
std::optional<std::vector<RootSetting>> parse_roots_manifest(std::string_view bytes);

// The written form of a manifest of version 1: indented by two spaces, no newline at the end.
std::string serialize_roots_manifest(const std::vector<RootSetting>& roots);

// The roots: those of roots.json in file order, then each row of table `root` (read on `library`)
// that no root before it names by the same path; sorted stably by path key. The file never fails
// the call (missing, unreadable or malformed, it contributes nothing); a database error is the
// result. Runs on any thread; takes no lock.
Result<std::vector<RootSetting>, std::string> load_roots_on(const LibraryPaths& paths, Connection& library);
// load_roots_on over a read-write connection of its own (opened with its migrations).
Result<std::vector<RootSetting>, std::string> load_roots(const LibraryPaths& paths);

// Normalises every path (the first failure ends the call before anything is written), keeps the
// first of each same path, sorts by path key, replaces roots.json through roots.json.tmp, then,
// under library_writer_lock in one transaction, replaces the rows of `root`, sets `managed` of
// every folder under a root by its most specific root (excluded 0, else 1; folders under no root
// keep theirs) and re-points duplicates to managed copies. When the database part fails,
// roots.json is put back as it was (or removed when there was none) and that failure is returned.
// The caller must not hold library_writer_lock.
Status<std::string> save_roots(const LibraryPaths& paths, std::vector<RootSetting> roots);

// The key a root is known by in the one-time scan journal and the pending once-scan set: its
// normalised path text (the text itself when it cannot be normalised, as for ""). Case is kept:
// on Linux two paths differing in case are two folders, and a journalled key names a real folder.
std::string root_key(std::string_view path);

}  // namespace torvel
