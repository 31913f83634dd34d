// The scan's duplicate stage. Sizes first (only sizes that occur among the pending files are looked
// at, and a size group is fingerprinted only when it holds two files or more), then fingerprints,
// then a full byte comparison; a link is trusted only while both files still match the stamps taken
// when they were fingerprinted.
#include "indexer/scan_store/duplicate_stage.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "indexer/hashing/duplicate_fingerprint.h"
#include "indexer/files/file_stamp.h"
#include "indexer/scan_store/duplicate_verify.h"
#include "indexer/write_locks/write_locks.h"
#include "indexer/sidecar/sidecar_entries.h"
#include "library/catalog/duplicate_candidates.h"
#include "library/catalog/media_store.h"
#include "library/core/path_text.h"
#include "library/db/writer_lock.h"

namespace torvel {
namespace {

struct DuplicateCandidate {
  FileStamp stamp;
  std::filesystem::path path;
};

// What the match found for one file it fingerprinted: the file's stamp and, when it repeats an
// earlier file, that file.
struct MatchOutcome {
  FileStamp stamp;
  std::optional<DuplicateCandidate> original;
};

// One folder as the stage sees it, both lists merged. The first pass's files stay in their written
// form (a first scan hands the stage nearly every file of the root that way, and their rows hold
// the rest of their entries); the reconciliation's files are whole entries. `order` is the match
// order over both: a slot below written.size() names a written file, a higher one the item at
// slot - written.size().
struct StageFolder {
  std::filesystem::path folder_path;
  std::int64_t folder_id = 0;
  std::string written_names;
  std::vector<WrittenGroup::File> written;  // name_end counts in written_names
  std::vector<PendingItem> items;
  std::vector<std::uint32_t> order;
  // What the match found for the written files it fingerprinted, by their index in `written`.
  std::map<std::uint32_t, MatchOutcome> written_outcomes;

  bool is_written(std::uint32_t slot) const { return slot < written.size(); }
  PendingItem& item(std::uint32_t slot) { return items[slot - written.size()]; }
  const PendingItem& item(std::uint32_t slot) const { return items[slot - written.size()]; }
  std::string_view name(std::uint32_t slot) const {
    if (!is_written(slot)) return item(slot).file.name;
    const std::uint32_t start = slot == 0 ? 0 : written[slot - 1].name_end;
    return std::string_view(written_names).substr(start, written[slot].name_end - start);
  }
  std::uint64_t size(std::uint32_t slot) const {
    return is_written(slot) ? written[slot].size : item(slot).file.size;
  }
  std::uint64_t ordinal(std::uint32_t slot) const {
    return is_written(slot) ? written[slot].folder_ordinal : item(slot).file.folder_ordinal;
  }
  std::filesystem::path path(std::uint32_t slot) const { return folder_path / name(slot); }

  // A written file as a whole pending entry, with what the match found: new, its other fields at
  // their defaults.
  PendingItem written_item(std::uint32_t slot) const {
    PendingItem item;
    item.is_new = true;
    item.file.name = name(slot);
    item.file.size = written[slot].size;
    item.file.folder_ordinal = written[slot].folder_ordinal;
    if (const auto found = written_outcomes.find(slot); found != written_outcomes.end()) {
      item.file.duplicate_stamp = found->second.stamp;
      if (found->second.original) {
        item.file.duplicate_source = found->second.original->path;
        item.file.duplicate_source_stamp = found->second.original->stamp;
      }
    }
    return item;
  }
};

// What the stage knows of its pending files before it reads the catalogue: each file by its size,
// then in the order the match meets it (folder, then place in the folder's match order). Sixteen
// bytes a file, where a first scan may hand the stage every file of the root.
struct SizedFile {
  std::uint64_t size = 0;
  std::uint32_t folder = 0;  // index into the stage's folders
  std::uint32_t item = 0;    // index into that folder's order
  auto operator<=>(const SizedFile&) const = default;
};
struct PendingIndex {
  std::vector<SizedFile> by_size;

  std::pair<std::vector<SizedFile>::const_iterator, std::vector<SizedFile>::const_iterator> of_size(
      std::uint64_t size) const {
    return std::equal_range(by_size.begin(), by_size.end(), SizedFile{size, 0, 0},
                            [](const SizedFile& a, const SizedFile& b) { return a.size < b.size; });
  }
  std::uint64_t count(std::uint64_t size) const {
    const auto [from, to] = of_size(size);
    return static_cast<std::uint64_t>(to - from);
  }
};

// The files later files are compared against, by (size, fingerprint), and the sizes of which at
// least one file has been fingerprinted.
struct CandidateTable {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<DuplicateCandidate>> lists;
  std::set<std::uint64_t> fingerprinted_sizes;
};

bool still_matches(const std::filesystem::path& path, const std::optional<FileStamp>& expected) {
  if (!expected) return false;
  auto now = read_path_stamp(path);
  return now && *now == *expected;
}

// Both lists as one, merged by (folder id, path), the first list's files first; each group goes
// as soon as its files are taken over. Each folder's lists are sized once for all its groups, so
// that the merge never holds a half-grown copy of every pending file.
std::vector<StageFolder> merge_pending(std::vector<WrittenGroup> first_pass,
                                       std::vector<PendingFolder> reconciled) {
  std::vector<StageFolder> folders;
  struct Slot {
    std::size_t at = SIZE_MAX;                      // position in `folders`, once the folder's first group came
    std::size_t names = 0, written = 0, items = 0;  // over both lists
  };
  std::map<std::pair<std::int64_t, std::string>, Slot> index;
  for (const WrittenGroup& group : first_pass) {
    Slot& slot = index[{group.folder_id, group.folder_path.native()}];
    slot.names += group.names.size();
    slot.written += group.files.size();
  }
  for (const PendingFolder& folder : reconciled) {
    index[{folder.folder_id, folder.folder_path.native()}].items += folder.items.size();
  }
  auto folder_of = [&](std::filesystem::path& path, std::int64_t id) -> StageFolder& {
    Slot& slot = index.at({id, path.native()});
    if (slot.at == SIZE_MAX) {
      slot.at = folders.size();
      StageFolder& folder = folders.emplace_back();
      folder.folder_path = std::move(path);
      folder.folder_id = id;
      folder.written_names.reserve(slot.names);
      folder.written.reserve(slot.written);
      folder.items.reserve(slot.items);
    }
    return folders[slot.at];
  };
  for (WrittenGroup& group : first_pass) {
    StageFolder& folder = folder_of(group.folder_path, group.folder_id);
    const auto offset = static_cast<std::uint32_t>(folder.written_names.size());
    folder.written_names += group.names;
    for (WrittenGroup::File f : group.files) {
      f.name_end += offset;
      folder.written.push_back(f);
    }
    group = {};
  }
  for (PendingFolder& pending : reconciled) {
    StageFolder& folder = folder_of(pending.folder_path, pending.folder_id);
    std::move(pending.items.begin(), pending.items.end(), std::back_inserter(folder.items));
    pending.items = {};
  }
  return folders;
}

// The order in which pending files meet each other decides which copy becomes the original: files
// by their place in the folder, folders by path. Both sorts are stable, so the merge's order
// settles ties.
void order_pending(std::vector<StageFolder>& folders) {
  for (StageFolder& folder : folders) {
    folder.order.resize(folder.written.size() + folder.items.size());
    for (std::size_t i = 0; i < folder.order.size(); ++i) {
      folder.order[i] = static_cast<std::uint32_t>(i);
    }
    std::stable_sort(folder.order.begin(), folder.order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return folder.ordinal(a) < folder.ordinal(b); });
  }
  std::stable_sort(folders.begin(), folders.end(), [](const StageFolder& a, const StageFolder& b) {
    return a.folder_path.compare(b.folder_path) < 0;
  });
}

std::filesystem::path pending_path(const std::vector<StageFolder>& folders, const SizedFile& f) {
  const StageFolder& folder = folders[f.folder];
  return folder.path(folder.order[f.item]);
}

PendingIndex index_pending(const std::vector<StageFolder>& folders) {
  PendingIndex index;
  std::size_t files = 0;
  for (const StageFolder& folder : folders) files += folder.order.size();
  index.by_size.reserve(files);
  for (std::size_t f = 0; f < folders.size(); ++f) {
    for (std::size_t i = 0; i < folders[f].order.size(); ++i) {
      index.by_size.push_back(
          {folders[f].size(folders[f].order[i]), static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(i)});
    }
  }
  std::sort(index.by_size.begin(), index.by_size.end());
  return index;
}

// Tells a catalogued row that is a pending file's own (same size, same path) from the others. The
// few pending files of most sizes are compared one by one; a size held by more of them gets, when
// its first row comes, a table of its files' path hashes, so that a first scan of files that all
// have one size (a camera's uncompressed raw files) costs a lookup per row, not a path per pending
// file of the size.
class OwnRows {
 public:
  static constexpr std::ptrdiff_t kComparedOneByOne = 8;

  OwnRows(const std::vector<StageFolder>& folders, const PendingIndex& pending)
      : folders_(folders), pending_(pending) {}

  bool contains(std::uint64_t size, const std::filesystem::path& path) {
    const auto [from, to] = pending_.of_size(size);
    const auto same = [&](const SizedFile& f) { return pending_path(folders_, f).native() == path.native(); };
    if (to - from <= kComparedOneByOne) return std::any_of(from, to, same);
    auto [table, fresh] = tables_.try_emplace(size);
    if (fresh) {
      table->second.reserve(static_cast<std::size_t>(to - from));
      for (auto f = from; f != to; ++f) {
        table->second.push_back({hash(pending_path(folders_, *f)), static_cast<std::size_t>(f - from)});
      }
      std::sort(table->second.begin(), table->second.end());
    }
    const Entries& entries = table->second;
    const std::size_t wanted = hash(path);
    for (auto at = std::lower_bound(entries.begin(), entries.end(), Entry{wanted, 0});
         at != entries.end() && at->first == wanted; ++at) {
      if (same(from[static_cast<std::ptrdiff_t>(at->second)])) return true;
    }
    return false;
  }

 private:
  // (hash of the path, place among the size's pending files)
  using Entry = std::pair<std::size_t, std::size_t>;
  using Entries = std::vector<Entry>;
  static std::size_t hash(const std::filesystem::path& path) { return std::hash<std::string>{}(path.native()); }

  const std::vector<StageFolder>& folders_;
  const PendingIndex& pending_;
  std::unordered_map<std::uint64_t, Entries> tables_;
};

// The catalogue's originals of managed folders, of the pending files' sizes only, per size in
// row id order. A pending file's own row is left out: the pending file stands for it.
Result<std::map<std::uint64_t, std::vector<std::filesystem::path>>, ScanError> read_catalogued(
    Connection& library, const std::vector<StageFolder>& folders, const PendingIndex& pending,
    const ScanControl& control) {
  std::map<std::uint64_t, std::vector<std::pair<std::int64_t, std::filesystem::path>>> rows;
  OwnRows own_rows(folders, pending);
  std::string sizes = "[";
  for (std::size_t i = 0; i < pending.by_size.size(); ++i) {
    if (i > 0 && pending.by_size[i].size == pending.by_size[i - 1].size) continue;
    if (sizes.size() > 1) sizes += ',';
    sizes += std::to_string(pending.by_size[i].size);
  }
  sizes += ']';
  auto query = CataloguedOriginals::open(library, sizes);
  if (!query) return Err(db_failure(query.error()));
  while (true) {
    auto more = query->next();
    if (!more) return Err(db_failure(more.error()));
    if (!*more) break;
    if (auto gate = wait_scan_gate(control); !gate) return Err(std::move(gate.error()));
    auto row = query->row();
    if (!row) return Err(db_failure(row.error()));
    // The size test comes first: it rules out nearly every row without building its path.
    const std::uint64_t bytes = row->size < 0 ? 0 : static_cast<std::uint64_t>(row->size);
    if (pending.count(bytes) == 0) continue;
    std::filesystem::path path = std::filesystem::path(row->folder_path) / row->filename;
    if (own_rows.contains(bytes, path)) continue;
    rows[bytes].emplace_back(row->id, std::move(path));
  }
  // The index yields each size's rows by id already; the negative sizes counted as 0 come from a
  // range of their own and are merged in here.
  std::map<std::uint64_t, std::vector<std::filesystem::path>> catalogued;
  for (auto& [bytes, list] : rows) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::filesystem::path>& paths = catalogued[bytes];
    paths.reserve(list.size());
    for (auto& row : list) paths.push_back(std::move(row.second));
  }
  return catalogued;
}

// The catalogued originals become the first candidates of their size and fingerprint, ahead of
// every pending file, so that a copy links to the file the library already shows. A size is read
// only when it holds two files or more in all; a file that cannot be read takes no part.
CandidateTable fingerprint_catalogued(std::map<std::uint64_t, std::vector<std::filesystem::path>> catalogued,
                                      const PendingIndex& pending) {
  CandidateTable table;
  for (auto& [size, paths] : catalogued) {
    if (pending.count(size) + paths.size() < 2) continue;
    for (std::filesystem::path& path : paths) {
      auto print = read_duplicate_fingerprint(path);
      if (!print) continue;  // vanished or unreadable: it takes no part
      table.lists[{size, print->hash}].push_back({print->stamp, std::move(path)});
      table.fingerprinted_sizes.insert(size);
    }
  }
  return table;
}

// Matches every pending file, in order, against the candidates of its size and fingerprint, and
// records its original (or none): in the entry of a reconciled file, in the folder's outcomes for
// a written one. A file that finds an original is never a candidate itself, so every link points
// at the first copy. A file whose size has no candidate and no later pending file (`pending` lists
// them in the order they are met) is never read.
Status<ScanError> match_pending(std::vector<StageFolder>& folders, const PendingIndex& pending,
                                CandidateTable& table, const ScanControl& control) {
  static const std::atomic<bool> kNeverCancelled{false};
  const std::atomic<bool>& cancel = control.cancel != nullptr ? *control.cancel : kNeverCancelled;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    StageFolder& folder = folders[f];
    for (std::size_t i = 0; i < folder.order.size(); ++i) {
      if (auto gate = wait_scan_gate(control); !gate) return Err(std::move(gate.error()));
      const std::uint32_t slot = folder.order[i];
      FileEntry* file = folder.is_written(slot) ? nullptr : &folder.item(slot).file;
      const std::uint64_t size = folder.size(slot);
      const std::filesystem::path path = folder.path(slot);
      const SizedFile self{size, static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(i)};
      const auto to = pending.of_size(size).second;
      const auto at = std::lower_bound(pending.by_size.cbegin(), to, self);
      const auto left = to - at - 1;
      const bool recheck = file != nullptr && file->recheck_duplicate;
      if (recheck) file->content_unchanged = false;
      if (!table.fingerprinted_sizes.contains(size) && left == 0) continue;
      auto print = read_duplicate_fingerprint(path);
      if (!print) continue;
      auto& list = table.lists[{size, print->hash}];
      table.fingerprinted_sizes.insert(size);
      const DuplicateCandidate* original = nullptr;
      for (const DuplicateCandidate& candidate : list) {
        auto same = verify_duplicate_bytes(path, print->stamp, candidate.path, candidate.stamp, cancel);
        if (cancel.load()) return Err(ScanError::cancelled());
        if (same && *same) {
          original = &candidate;
          break;
        }
      }
      if (file == nullptr) {
        MatchOutcome& outcome = folder.written_outcomes[slot];
        outcome.stamp = print->stamp;
        if (original != nullptr) outcome.original = *original;
      } else {
        file->duplicate_stamp = print->stamp;
        if (original != nullptr) {
          file->duplicate_source = original->path;
          file->duplicate_source_stamp = original->stamp;
        } else {
          file->duplicate_source.reset();
          file->duplicate_source_stamp.reset();
        }
        if (recheck) file->content_unchanged = original != nullptr;
      }
      if (original == nullptr) list.push_back({print->stamp, path});
    }
  }
  return {};
}

// The ids of one folder's rows by file name, read when its first written file comes up.
Result<std::unordered_map<std::string, std::int64_t>, ScanError> folder_row_ids(Connection& library,
                                                                                std::int64_t folder_id) {
  auto ids = media_ids_by_name(library, folder_id);
  if (!ids) return Err(db_failure(ids.error()));
  return std::move(*ids);
}

// Writes the link of a copy whose row is already written (row `id`). Both files are measured again
// first, since time has passed since they were fingerprinted: a link is written only while both
// still match their stamps and the original still has its row; otherwise the file is skipped
// without a word. The writer lock is held for the one UPDATE only, never across file I/O.
Status<ScanError> link_written_copy(Connection& library, const std::filesystem::path& path,
                                    const std::optional<FileStamp>& stamp, const std::filesystem::path& source,
                                    const std::optional<FileStamp>& source_stamp, std::int64_t id,
                                    const ScanControl& control) {
  if (!still_matches(path, stamp)) return {};
  if (!still_matches(source, source_stamp)) return {};
  auto original = media_id_at(library, path_text(source.parent_path()), path_text(source.filename()));
  if (!original) return Err(db_failure(original.error()));
  if (!*original) return {};
  if (control.cancelled()) return Err(ScanError::cancelled());
  return with_library_write(library, TransactionMode::Deferred, [&]() -> Status<ScanError> {
    if (control.cancelled()) return Err(ScanError::cancelled());
    if (auto s = set_duplicate_of(library, id, **original); !s) return Err(db_failure(s.error()));
    return {};
  });
}

// An unchanged copy queued only to have its link checked, whose check found the very original its
// row already names: its row would be written back as it is, so the scan leaves it out and an
// unchanged folder counts no update for it.
Result<bool, ScanError> keeps_stored_link(Connection& library, const StageFolder& folder,
                                          const PendingItem& item) {
  const FileEntry& file = item.file;
  if (!file.recheck_duplicate || !file.content_unchanged || !file.duplicate_source) return false;
  auto linked =
      stored_as_copy_of(library, folder.folder_id, file.name, path_text(file.duplicate_source->parent_path()),
                        path_text(file.duplicate_source->filename()));
  if (!linked) return Err(db_failure(linked.error()));
  return *linked;
}

// Files whose rows the first pass already wrote get their link now (and, when new and no copy,
// their announcement); the rest go back to the scan, in folder order and file order, for the
// metadata batches to write with the link the match found.
Result<DuplicateStageResult, ScanError> link_or_hand_back(Connection& library, std::vector<StageFolder>& folders,
                                                          const FirstPassKeys& first_pass_keys,
                                                          const ScanControl& control) {
  DuplicateStageResult result;
  // Nearly every written file is announced: the list is sized once rather than grown, since
  // growing it would hold it twice over for a moment.
  std::size_t written = 0;
  for (const StageFolder& folder : folders) written += folder.written.size();
  result.added.reserve(written);
  for (StageFolder& folder : folders) {
    PendingFolder back{folder.folder_path, folder.folder_id, {}};
    std::optional<std::unordered_map<std::string, std::int64_t>> row_ids;
    for (const std::uint32_t slot : folder.order) {
      if (control.cancelled()) return Err(ScanError::cancelled());
      const std::string_view name = folder.name(slot);
      if (!first_pass_keys.contains({folder.folder_id, std::string(name)})) {
        if (folder.is_written(slot)) {
          back.items.push_back(folder.written_item(slot));
          continue;
        }
        auto kept = keeps_stored_link(library, folder, folder.item(slot));
        if (!kept) return Err(std::move(kept.error()));
        if (!*kept) back.items.push_back(std::move(folder.item(slot)));
        continue;
      }
      if (!row_ids) {
        auto ids = folder_row_ids(library, folder.folder_id);
        if (!ids) return Err(std::move(ids.error()));
        row_ids.emplace(std::move(*ids));
      }
      const auto row = row_ids->find(std::string(name));
      if (row == row_ids->end()) {
        return Err(ScanError::failed("query returned no rows: no media row for " + std::string(name)));
      }
      const std::int64_t id = row->second;
      const std::filesystem::path path = folder.path(slot);
      Status<ScanError> linked;
      if (folder.is_written(slot)) {
        const auto found = folder.written_outcomes.find(slot);
        if (found == folder.written_outcomes.end() || !found->second.original) {
          result.added.push_back({folder_display_name(folder.folder_path), std::string(name), id});
          continue;
        }
        const MatchOutcome& outcome = found->second;
        linked = link_written_copy(library, path, outcome.stamp, outcome.original->path, outcome.original->stamp,
                                   id, control);
      } else {
        const PendingItem& item = folder.item(slot);
        if (!item.file.duplicate_source) {
          if (item.is_new) result.added.push_back({folder_display_name(folder.folder_path), item.file.name, id});
          continue;
        }
        linked = link_written_copy(library, path, item.file.duplicate_stamp, *item.file.duplicate_source,
                                   item.file.duplicate_source_stamp, id, control);
      }
      if (!linked) return Err(std::move(linked.error()));
    }
    if (!back.items.empty()) result.pending.push_back(std::move(back));
    // Each folder's files go once it is done, so that they and the announcements built from them
    // are never both held for the whole root.
    folder = StageFolder{};
  }
  return result;
}

}  // namespace

FirstPassKeys::FirstPassKeys(std::initializer_list<Key> keys) {
  for (const Key& key : keys) insert(key);
}

void FirstPassKeys::insert(const Key& key) {
  Folder& folder = folders_[key.first];
  const auto offset = static_cast<std::uint32_t>(folder.text.size());
  folder.text += key.second;
  const std::string_view last = key.second;
  if (!folder.names.empty()) {
    const auto [at, length] = folder.names.back();
    folder.sorted = folder.sorted && std::string_view(folder.text).substr(at, length) <= last;
  }
  folder.names.emplace_back(offset, static_cast<std::uint32_t>(key.second.size()));
}

bool FirstPassKeys::contains(const Key& key) const {
  const auto found = folders_.find(key.first);
  if (found == folders_.end()) return false;
  Folder& folder = found->second;
  const std::string_view text = folder.text;
  const auto name_of = [text](const std::pair<std::uint32_t, std::uint32_t>& n) {
    return text.substr(n.first, n.second);
  };
  if (!folder.sorted) {
    std::sort(folder.names.begin(), folder.names.end(),
              [&](const auto& a, const auto& b) { return name_of(a) < name_of(b); });
    folder.sorted = true;
  }
  const std::string_view wanted = key.second;
  const auto at = std::lower_bound(folder.names.begin(), folder.names.end(), wanted,
                                   [&](const auto& n, std::string_view w) { return name_of(n) < w; });
  return at != folder.names.end() && name_of(*at) == wanted;
}

Status<SidecarError> load_folder_exclusions(const std::filesystem::path& folder, ExclusionCache& cache) {
  const std::string text = path_text(folder);
  if (cache.contains(text)) return {};
  auto names = read_library_excluded(text);
  if (!names) {
    if (names.error().text == kSidecarLockPoisonedText) return Err(std::move(names.error()));
    cache.faults.note(text, names.error());
    cache.emplace(text, std::set<std::string>());
    return {};
  }
  std::set<std::string> keys;
  for (const std::string& name : *names) keys.insert(path_key(name));
  cache.emplace(text, std::move(keys));
  return {};
}

Result<DuplicateStageResult, ScanError> detect_duplicates_stage(Connection& library,
                                                                std::vector<WrittenGroup> first_pass,
                                                                std::vector<PendingFolder> reconciled,
                                                                const FirstPassKeys& first_pass_keys,
                                                                const ScanControl& control) {
  if (control.cancelled()) return Err(ScanError::cancelled());
  std::vector<StageFolder> folders = merge_pending(std::move(first_pass), std::move(reconciled));
  order_pending(folders);
  if (auto gate = wait_scan_gate(control); !gate) return Err(std::move(gate.error()));

  // Without a pending file there is nothing to match, and the stage would only read the whole
  // catalogue to find that out (every unchanged rescan).
  const bool any_pending =
      std::any_of(folders.begin(), folders.end(), [](const StageFolder& f) { return !f.order.empty(); });
  if (!any_pending) return DuplicateStageResult{};

  // The pending files are indexed before the catalogue is read, so that the read keeps only rows
  // of their sizes; the catalogued candidates are listed before the match, so that they win over
  // every pending copy; the match ends before the first link is written, so that each file's
  // original is decided by then and a scan cancelled during the byte comparisons has linked
  // nothing yet.
  PendingIndex index = index_pending(folders);
  auto catalogued = read_catalogued(library, folders, index, control);
  if (!catalogued) return Err(std::move(catalogued.error()));
  CandidateTable candidates = fingerprint_catalogued(std::move(*catalogued), index);
  if (auto s = match_pending(folders, index, candidates, control); !s) {
    return Err(std::move(s.error()));
  }
  return link_or_hand_back(library, folders, first_pass_keys, control);
}

}  // namespace torvel
