// The finder's two phases. Listing: one query over the managed folders, an lstat of each entry
// (never following a final link), a table of sizes. Checking: each file that shares its size is
// fingerprinted and compared with the first member of each bucket of its key until one admits it.
// Members of a bucket are identical to one another through its first member.
//
// Whether a candidate is a member already reached by another name is told by the identity in the
// stamps, which the fingerprint read takes from the open file: on this system every stamp has one,
// and two names whose canonical paths are equal are one inode, so comparing canonical paths as
// well would add a further open of every candidate and decide nothing more. (The re-proof before
// an action still reads them: the action needs them.)
//
// The checking is a sequence, candidate by candidate in listing order, but the fingerprints it
// needs are read ahead for a chunk of candidates at a time by a few threads, the next chunk while
// the sequence works through the current one: these reads are most
// of the work, each is independent, and what the sequence decides from them does not depend on
// when they were made (a file that changes afterwards fails its byte comparison or, later, its
// re-proof).
//
// A review holds a record of every listed file until it ends, so the records are small: the
// buckets are chains of indices into the listing, and the full items are made only for the files
// that end in a group.
#include "indexer/duplicates/duplicate_finder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "indexer/duplicates/duplicate_checks.h"
#include "indexer/hashing/duplicate_fingerprint.h"
#include "indexer/scan_store/duplicate_verify.h"
#include "indexer/scan_store/folder_rows.h"
#include "library/core/path_text.h"
#include "library/db/open.h"
#include "library/duplicates/duplicate_store.h"

namespace torvel {
namespace {

constexpr std::size_t kNone = SIZE_MAX;

// A listed folder. Its files share the normalised folder path and the disk route of their reads
// (a file lies on the file system of the folder that holds it), both worked out once.
struct ListedFolder {
  std::string stored;                           // folder.path as stored
  std::optional<std::filesystem::path> normal;  // nullopt: the folder cannot be normalised
  IoRoute route;
};

// One listed file, kept compact: a review lists every file of the library, and most of them are
// never more than a size in the size table. The full DuplicateItem is made only for the files that
// end in a group.
struct Candidate {
  std::int64_t id = 0;
  std::string filename;  // media.filename as stored
  std::string path;      // the checked full path, native
  std::uint64_t disk_size = 0;
  FileStamp stamp;  // from the fingerprint read, once the file is placed
  std::uint32_t folder = 0;
  std::int32_t kind = 0;
  bool has_annotations = false;
  std::size_t next_member = kNone;  // the next member of its bucket, in joining order
};

// A bucket's members are chained through Candidate::next_member; the buckets of one fingerprint
// key through `next`, in creation order.
struct Bucket {
  std::size_t first = kNone;
  std::size_t last = kNone;
  std::size_t next = kNone;
  std::size_t members = 0;
};

struct FingerprintKey {
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  bool operator==(const FingerprintKey&) const = default;
};
struct FingerprintKeyHash {
  std::size_t operator()(const FingerprintKey& k) const {
    return static_cast<std::size_t>(k.hash ^ (k.size * 0x9E3779B97F4A7C15ull));
  }
};

struct Listing {
  std::vector<ListedFolder> folders;
  std::vector<Candidate> candidates;
};

struct Placement {
  std::vector<Bucket> buckets;
  std::unordered_map<FingerprintKey, std::size_t, FingerprintKeyHash> first_bucket;
};

// Candidates whose reads are made ahead together, and the most threads making them (and looking at
// the listed paths).
constexpr std::size_t kReadAheadChunk = 256;
constexpr int kReadAheadThreads = 4;

using ReadAhead = Result<DuplicateFingerprint, IoError>;

// The reads of candidates[begin, end) that share their size; the others are left alone. A set
// cancel flag stops further reads (the sequence then ends at its next check).
void read_ahead(const Listing& listing, std::size_t begin, std::size_t end,
                const std::unordered_map<std::uint64_t, std::uint64_t>& sizes, const std::atomic<bool>& cancel,
                tbb::task_arena& arena, std::vector<ReadAhead>& out) {
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        const Candidate& c = listing.candidates[i];
        if (cancel.load() || sizes.at(c.disk_size) < 2) continue;
        out[i - begin] = read_duplicate_fingerprint(c.path, listing.folders[c.folder].route);
      }
    });
  });
}

// The index of the folder stored as `stored`, entered on first sight.
std::uint32_t folder_index(Listing& listing, std::unordered_map<std::string, std::uint32_t>& known,
                           std::string stored) {
  if (auto it = known.find(stored); it != known.end()) return it->second;
  ListedFolder folder;
  if (auto normal = normalize_root_path(stored)) {
    folder.normal = std::move(*normal);
    folder.route = io_route({*folder.normal});
  }
  folder.stored = stored;
  const auto index = static_cast<std::uint32_t>(listing.folders.size());
  listing.folders.push_back(std::move(folder));
  known.emplace(std::move(stored), index);
  return index;
}

// Rows whose paths are looked at together by the arena's threads while listing.
constexpr std::size_t kListingChunk = 4096;

// Joins the path of each row of `rows` and looks at it without following a final link; a row
// that cannot be used is left with an empty path. Any thread.
void look_at_rows(const Listing& listing, std::vector<Candidate>& rows, tbb::task_arena& arena) {
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows.size()),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) {
                          Candidate& c = rows[i];
                          const ListedFolder& folder = listing.folders[c.folder];
                          if (!folder.normal) continue;
                          auto path = safe_join_file_name(*folder.normal, c.filename);
                          if (!path) continue;
                          // Only regular files: a directory or a link is never compared, and a FIFO or device
                          // would block the reader.
                          struct stat st {};
                          if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                          c.path = path->native();
                          c.disk_size = static_cast<std::uint64_t>(st.st_size);
                        }
                      });
  });
}

// Keeps the usable rows of a looked-at chunk, in listing order, and counts the others as skipped.
void keep_usable(std::vector<Candidate>& rows, Listing& listing, DuplicateProgress& counters) {
  for (Candidate& c : rows) {
    if (c.path.empty()) {
      ++counters.skipped;
    } else {
      listing.candidates.push_back(std::move(c));
    }
  }
  rows.clear();
}

// The listing. The rows are stepped in order on this thread; the path of each (duplicate_item_path,
// with each folder normalised once for all its files) and its lstat are made for a chunk of rows
// at a time by the arena's threads, which is where the listing spends its time.
Result<Listing, DuplicateError> list_candidates(Connection& library, const std::atomic<bool>& cancel,
                                                const DuplicateProgressSink& publish, DuplicateProgress& counters,
                                                tbb::task_arena& arena) {
  auto rows_read = DuplicateListing::open(library);
  if (!rows_read) return Err(duplicate_database_error(rows_read.error()));
  publish(counters);
  Listing listing;
  // The list is made at its final size: grown by doubling, it would need half as much again and,
  // for a moment, the old and the new copy at once. The count is only a size hint.
  if (auto n = managed_media_count_hint(library); n && *n > 0) {
    listing.candidates.reserve(static_cast<std::size_t>(*n));
  }
  std::unordered_map<std::string, std::uint32_t> known_folders;
  std::vector<Candidate> rows;
  rows.reserve(kListingChunk);
  while (true) {
    auto item = rows_read->next();
    if (!item) return Err(duplicate_database_error(item.error()));
    if (!*item) break;
    if (cancel.load()) return Err(duplicate_cancelled_error());

    Candidate c;
    c.id = (*item)->id;
    c.filename = std::move((*item)->filename);
    c.folder = folder_index(listing, known_folders, std::move((*item)->folder));
    c.kind = (*item)->kind;
    c.has_annotations = (*item)->has_annotations;
    rows.push_back(std::move(c));
    if (rows.size() == kListingChunk) {
      look_at_rows(listing, rows, arena);
      keep_usable(rows, listing, counters);
    }
  }
  look_at_rows(listing, rows, arena);
  keep_usable(rows, listing, counters);
  return listing;
}

// Places candidate `index`, whose stamp is set, among the buckets of `key`. Returns false when it
// must be skipped.
Result<bool, DuplicateError> place_candidate(std::vector<Candidate>& candidates, std::size_t index,
                                             const FingerprintKey& key, Placement& placement,
                                             const std::atomic<bool>& cancel, DuplicateProgress& counters) {
  Candidate& c = candidates[index];
  auto head = placement.first_bucket.try_emplace(key, kNone).first;
  std::size_t* link = &head->second;  // where a new bucket of this key is chained
  bool comparison_failed = false;
  for (std::size_t b = *link; b != kNone; b = placement.buckets[b].next) {
    link = &placement.buckets[b].next;
    for (std::size_t m = placement.buckets[b].first; m != kNone; m = candidates[m].next_member) {
      if (same_file_identity(c.stamp, candidates[m].stamp)) {
        // Another listing of a file already taken: neither a copy nor a skip.
        return !comparison_failed;
      }
    }
    const Candidate& first = candidates[placement.buckets[b].first];
    auto equal = verify_duplicate_bytes(c.path, c.stamp, first.path, first.stamp, cancel);
    if (!equal) {
      if (equal.error().kind == IoErrorKind::Interrupted && cancel.load()) {
        return Err(duplicate_cancelled_error());
      }
      comparison_failed = true;
      continue;
    }
    if (*equal) {
      Bucket& bucket = placement.buckets[b];
      if (bucket.members == 1) ++counters.groups;
      candidates[bucket.last].next_member = index;
      bucket.last = index;
      ++bucket.members;
      return true;
    }
  }
  if (comparison_failed) return false;
  *link = placement.buckets.size();
  placement.buckets.push_back(Bucket{index, index, kNone, 1});
  return true;
}

DuplicateItem item_of(const Listing& listing, const Candidate& c) {
  DuplicateItem item;
  item.id = c.id;
  item.filename = c.filename;
  item.folder = listing.folders[c.folder].stored;
  item.path = path_text(c.path);
  item.kind = c.kind;
  item.size = clamp_file_size(c.disk_size);
  item.has_annotations = c.has_annotations;
  item.stamp = c.stamp;
  return item;
}

std::vector<DuplicateGroup> assemble_groups(const Listing& listing, const Placement& placement) {
  std::vector<DuplicateGroup> groups;
  for (const Bucket& bucket : placement.buckets) {
    if (bucket.members < 2) continue;
    DuplicateGroup group;
    for (std::size_t m = bucket.first; m != kNone; m = listing.candidates[m].next_member) {
      group.items.push_back(item_of(listing, listing.candidates[m]));
    }
    std::stable_sort(group.items.begin(), group.items.end(), [](const DuplicateItem& a, const DuplicateItem& b) {
      if (a.has_annotations != b.has_annotations) return a.has_annotations;
      return a.id < b.id;
    });
    group.keep_id = group.items.front().id;
    groups.push_back(std::move(group));
  }
  std::sort(groups.begin(), groups.end(),
            [](const DuplicateGroup& a, const DuplicateGroup& b) { return a.keep_id < b.keep_id; });
  return groups;
}

}  // namespace

Result<DuplicateFindResult, DuplicateError> find_duplicates(const std::filesystem::path& library_db,
                                                            const std::atomic<bool>& cancel,
                                                            const DuplicateProgressSink& progress) {
  const auto publish = [&](const DuplicateProgress& p) {
    if (progress) progress(p);
  };
  auto library = open_library_db_readonly(library_db);
  if (!library) return Err(duplicate_db_error(library.error()));

  tbb::task_arena arena(
      static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kReadAheadThreads)));
  DuplicateProgress counters;
  auto listing = list_candidates(*library, cancel, publish, counters, arena);
  if (!listing) return Err(std::move(listing.error()));
  std::vector<Candidate>& candidates = listing->candidates;

  std::unordered_map<std::uint64_t, std::uint64_t> size_table;
  for (const Candidate& c : candidates) ++size_table[c.disk_size];
  // Read from here on only, also by the threads reading ahead.
  const std::unordered_map<std::uint64_t, std::uint64_t>& sizes = size_table;
  for (const Candidate& c : candidates) {
    if (sizes.at(c.disk_size) >= 2) ++counters.total;
  }
  publish(counters);

  Placement placement;
  // The reads of the chunk after the current one are made while the current one is placed; the
  // placing never touches a candidate of the chunk being read. Every way out of this function
  // waits for them first.
  std::vector<ReadAhead> ahead, next;
  std::size_t ahead_begin = 0, next_begin = 0;
  tbb::task_group reads;
  bool pending = false;
  const auto wait_reads = [&] {
    if (!pending) return;
    pending = false;
    arena.execute([&] { reads.wait(); });
  };
  struct WaitOnExit {
    const std::function<void()> wait;
    ~WaitOnExit() { wait(); }
  } wait_on_exit{wait_reads};
  const auto prepare = [&](std::vector<ReadAhead>& out, std::size_t begin) {
    out.assign(std::min(candidates.size(), begin + kReadAheadChunk) - begin, ReadAhead(Err(IoError{})));
  };
  // The tag questions of one chunk are asked in one read transaction: SQLite then takes its shared
  // lock and looks at the database's files once a chunk instead of once a question. The snapshot
  // lasts a chunk's checking, and a reader keeps no writer of the WAL waiting.
  bool reading = false;
  const auto end_read = [&]() -> Status<DuplicateError> {
    if (!reading) return {};
    reading = false;
    if (auto s = end_read_snapshot(*library); !s) return Err(duplicate_database_error(s.error()));
    return {};
  };
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Candidate& c = candidates[i];
    if (sizes.at(c.disk_size) < 2) continue;
    if (cancel.load()) return Err(duplicate_cancelled_error());
    if (ahead.empty() || i >= ahead_begin + ahead.size()) {
      if (auto s = end_read(); !s) return Err(std::move(s.error()));
      if (pending) {
        wait_reads();
        std::swap(ahead, next);
        ahead_begin = next_begin;
      }
      if (ahead.empty() || i >= ahead_begin + ahead.size()) {
        // The first chunk, or one that the read-ahead did not reach.
        ahead_begin = i;
        prepare(ahead, i);
        read_ahead(*listing, i, i + ahead.size(), sizes, cancel, arena, ahead);
      }
      if (cancel.load()) return Err(duplicate_cancelled_error());
      if (const std::size_t following = ahead_begin + ahead.size(); following < candidates.size()) {
        next_begin = following;
        prepare(next, following);
        pending = true;
        arena.execute([&, following] {
          reads.run([&, following] {
            read_ahead(*listing, following, following + next.size(), sizes, cancel, arena, next);
          });
        });
      }
      if (auto s = begin_read_snapshot(*library); !s) return Err(duplicate_database_error(s.error()));
      reading = true;
    }
    ReadAhead& fingerprint = ahead[i - ahead_begin];
    ++counters.checked;
    if (!fingerprint || fingerprint->stamp.size != c.disk_size) {
      ++counters.skipped;
      publish(counters);
      continue;
    }
    auto tagged = has_accepted_auto_tag(*library, c.id, fingerprint->stamp);
    if (!tagged) return Err(std::move(tagged.error()));
    if (*tagged) c.has_annotations = true;
    c.stamp = fingerprint->stamp;
    const FingerprintKey key{fingerprint->stamp.size, fingerprint->hash};
    auto placed = place_candidate(candidates, i, key, placement, cancel, counters);
    if (!placed) return Err(std::move(placed.error()));
    if (!*placed) ++counters.skipped;
    publish(counters);
  }

  if (auto s = end_read(); !s) return Err(std::move(s.error()));

  DuplicateFindResult result;
  result.groups = assemble_groups(*listing, placement);
  counters.groups = result.groups.size();
  publish(counters);
  result.progress = counters;
  return result;
}

}  // namespace torvel
