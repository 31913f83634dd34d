// Completion of fast-index candidates from the catalogue. Directory metadata is cached by path key,
// so each directory between the root and the catalogued folders is queried once per call; file
// metadata is queried only for catalogued files that the index did not report.
#include "indexer/scan_store/candidate_completion.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "indexer/files/file_time.h"
#include "indexer/files/media_kind.h"
#include "indexer/scan_store/folder_rows.h"
#include "library/catalog/folder_store.h"
#include "library/catalog/path_key.h"

namespace torvel {
namespace {

// Merges catalogued folders and media files into an enumerated folder list. The given folders are
// indexed by path key, each catalogued folder is walked down from the root through a shared cache
// of directory metadata, and names its record lacks are then appended. No file is queried until
// its folder has passed every test. Below the root, ENOENT and ENOTDIR count as absence and skip
// the entry; other errors end the call and may leave `folders` partly extended and unsorted. All
// metadata comes through one callback, which the shorter overload sets to lstat_entry.
bool is_missing(const IoError& error) {
  return error.kind == IoErrorKind::Os && (error.os_error == ENOENT || error.os_error == ENOTDIR);
}

// The components of `folder` below `root`: empty when the folder is the root or does not begin
// with it.
std::vector<std::string> relative_components(const std::string& folder, const std::string& root) {
  std::vector<std::string> parts;
  const std::string root_key = path_key(root);
  const std::string folder_key = path_key(folder);
  if (folder_key == root_key) return parts;
  // The trailing slash keeps a sibling out: with the keys "/media" and "/media2/a" the prefix is
  // "/media/", which does not match. The key "/" already ends in one.
  std::string prefix = root_key == "/" ? root_key : root_key + "/";
  if (folder_key.compare(0, prefix.size(), prefix) != 0) return parts;
  std::string rest = folder_key.substr(prefix.size());
  std::size_t start = 0;
  // Empty components are dropped: "a//b" gives "a" and "b". After the last component start becomes
  // rest.size() + 1, which ends the loop.
  while (start <= rest.size()) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    if (slash > start) parts.push_back(rest.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

}  // namespace

Result<struct stat, IoError> lstat_entry(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Err(IoError::from_errno(errno));
  return st;
}

Status<ScanError> complete_candidate_folders(Connection& library, const std::filesystem::path& root,
                                             std::span<const RootSetting> roots,
                                             std::vector<EnumeratedFolder>& folders, bool stage_timing,
                                             std::uint64_t& file_metadata_task_ns) {
  return complete_candidate_folders(library, root, roots, folders, stage_timing, file_metadata_task_ns,
                                    lstat_entry);
}

Status<ScanError> complete_candidate_folders(Connection& library, const std::filesystem::path& root,
                                             std::span<const RootSetting> roots,
                                             std::vector<EnumeratedFolder>& folders, bool stage_timing,
                                             std::uint64_t& file_metadata_task_ns,
                                             const EntryMetadataFn& entry_metadata) {
  auto query_metadata = [&](const std::filesystem::path& path) {
    const auto start = std::chrono::steady_clock::now();
    auto result = entry_metadata(path);
    // Failed queries are timed too, and the time is added to whatever the caller's counter already
    // holds.
    if (stage_timing) {
      file_metadata_task_ns += static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    }
    return result;
  };
  auto io_failure = [](const IoError& error) { return ScanError::failed(error.text()); };

  const std::string root_text = path_text(root);
  std::unordered_map<std::string, std::size_t> group_of;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // Positions are stored rather than pointers because `folders` grows below. When two records
    // share a key, emplace keeps the first, and that one receives the added files.
    group_of.emplace(path_key(path_text(folders[i].path)), i);
  }

  // Directory metadata by path key; an absent value records a directory that does not exist.
  std::unordered_map<std::string, std::optional<struct stat>> directories;
  auto root_meta = query_metadata(root);
  // Absence is not tolerated for the root itself: even ENOENT ends the call here.
  if (!root_meta) return Err(io_failure(root_meta.error()));
  directories.emplace(path_key(root_text), *root_meta);

  auto rows = folders_under_path(library, root);
  if (!rows) return Err(ScanError::failed(rows.error().text()));

  for (const auto& row : *rows) {
    // Named rather than bound: the nested-root test below captures the folder's text.
    const auto& folder_id = std::get<0>(row);
    const auto& folder_text = std::get<1>(row);
    if (!path_is_within(folder_text, root_text)) continue;

    // Walk from the root to the folder; a missing directory or a link on the way skips it.
    const std::vector<std::string> parts = relative_components(folder_text, root_text);
    std::filesystem::path prefix = root;
    // For the root's own row `parts` is empty, so the root's metadata is what the directory test
    // below sees.
    std::optional<struct stat> own = *root_meta;
    bool reachable = true;
    for (const std::string& part : parts) {
      prefix /= part;
      const std::string key = path_key(path_text(prefix));
      auto cached = directories.find(key);
      if (cached == directories.end()) {
        auto meta = query_metadata(prefix);
        if (!meta && !is_missing(meta.error())) return Err(io_failure(meta.error()));
        // Absence is cached as well: if "a" is gone, the rows for "a/x" and "a/y" cost one query
        // between them.
        cached = directories.emplace(key, meta ? std::optional<struct stat>(*meta) : std::nullopt).first;
      }
      own = cached->second;
      // The walk must stop at a link, since lstat leaves only the last component unfollowed and a
      // deeper query would pass through it.
      if (!own || S_ISLNK(own->st_mode)) {
        reachable = false;
        break;
      }
    }
    if (!reachable) continue;
    if (!own || !S_ISDIR(own->st_mode)) continue;
    // Only components below the root are tested, so a root that itself lies under a dotted folder
    // is still completed.
    if (std::any_of(parts.begin(), parts.end(), is_skipped_folder_name)) continue;
    // The scanned root must be exempt, or its own setting would exclude every folder. With root
    // "/m" and another root "/m/a", "/m/a/b" is left out and "/m/c" stays.
    const bool in_nested_root = std::any_of(roots.begin(), roots.end(), [&](const RootSetting& r) {
      return !same_path(r.path, root_text) && path_is_within(r.path, root_text) &&
             path_is_within(folder_text, r.path);
    });
    if (in_nested_root) continue;

    const std::filesystem::path folder_path(folder_text);
    const std::string folder_key = path_key(folder_text);
    auto group = group_of.find(folder_key);
    if (group == group_of.end()) {
      folders.push_back({folder_path, {}});
      group = group_of.emplace(folder_key, folders.size() - 1).first;
    }

    auto names = folder_filenames(library, folder_id);
    if (!names) return Err(ScanError::failed(names.error().text()));
    // Taken only after the push_back above, which may move the records; `folders` does not grow
    // again while this reference is in use.
    EnumeratedFolder& record = folders[group->second];
    std::set<std::string> present;
    for (const FileEntry& entry : record.files) present.insert(entry.name);
    for (const std::string& name : *names) {
      if (present.contains(name)) continue;
      const std::filesystem::path file_path = folder_path / name;
      const MediaKind kind = media_kind_for_path(file_path);
      // The kind needs only the name, so files of other kinds cost no metadata query.
      if (kind == MediaKind::Other) continue;
      auto meta = query_metadata(file_path);
      if (!meta) {
        if (is_missing(meta.error())) continue;
        return Err(io_failure(meta.error()));
      }
      if (S_ISDIR(meta->st_mode) || S_ISLNK(meta->st_mode)) continue;
      const FileTimes times = file_times_from_ticks(ticks_from_timespec(meta->st_mtim));
      FileEntry entry;
      entry.name = name;
      entry.size = static_cast<std::uint64_t>(meta->st_size);
      entry.mtime = times.mtime;
      entry.mtime_ns = times.mtime_ns;
      entry.local_mtime_ms = times.local_mtime_ms;
      entry.kind = kind;
      // Read before the push: a record holding three files gives the next one ordinal 3.
      entry.folder_ordinal = record.files.size();
      record.files.push_back(std::move(entry));
      // A name that the catalogue lists twice is added once.
      present.insert(name);
    }
  }

  if (folders.size() >= 2) {
    // Sorting has to come last, because it invalidates the positions in `group_of`. Comparison by
    // component puts "/r/a/b" before "/r/a-b", where plain text order would reverse them.
    std::stable_sort(folders.begin(), folders.end(), [](const EnumeratedFolder& a, const EnumeratedFolder& b) {
      return a.path.compare(b.path) < 0;
    });
  }
  return {};
}

}  // namespace torvel
