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
// needs are read ahead for a chunk of candidates at a time by a few threads: these reads are most
// of the work, each is independent, and what the sequence decides from them does not depend on
// when they were made (a file that changes afterwards fails its byte comparison or, later, its
// re-proof).
#include "indexer/duplicates/duplicate_finder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "indexer/duplicates/duplicate_checks.h"
#include "indexer/files/duplicate_fingerprint.h"
#include "indexer/scan_store/duplicate_verify.h"
#include "library/core/path_text.h"
#include "library/db/open.h"

namespace torvel {
namespace {

struct Candidate {
  DuplicateItem item;
  std::filesystem::path path;
  std::uint64_t disk_size = 0;
};

using Bucket = std::vector<DuplicateItem>;

// Candidates whose reads are made ahead together, and the most threads making them.
constexpr std::size_t kReadAheadChunk = 256;
constexpr int kReadAheadThreads = 4;

using ReadAhead = Result<DuplicateFingerprint, IoError>;

// The reads of candidates[begin, end) that share their size; the others are left alone. A set
// cancel flag stops further reads (the sequence then ends at its next check).
void read_ahead(const std::vector<Candidate>& candidates, std::size_t begin, std::size_t end,
                const std::unordered_map<std::uint64_t, std::uint64_t>& sizes, const std::atomic<bool>& cancel,
                tbb::task_arena& arena, std::vector<ReadAhead>& out) {
  arena.execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        const Candidate& c = candidates[i];
        if (cancel.load() || sizes.at(c.disk_size) < 2) continue;
        out[i - begin] = read_duplicate_fingerprint(c.path);
      }
    });
  });
}

Result<std::vector<Candidate>, DuplicateError> list_candidates(Connection& library,
                                                               const std::atomic<bool>& cancel,
                                                               const DuplicateProgressSink& publish,
                                                               DuplicateProgress& counters) {
  auto stmt = library.prepare(std::string(
      "SELECT m.id, m.filename, f.path, m.kind, ") + kDuplicateAnnotationSql +
      " FROM media m JOIN folder f ON f.id = m.folder_id WHERE f.managed = 1 ORDER BY m.id");
  if (!stmt) return Err(duplicate_database_error(stmt.error()));
  publish(counters);
  std::vector<Candidate> candidates;
  while (true) {
    auto row = stmt->step();
    if (!row) return Err(duplicate_database_error(row.error()));
    if (!*row) break;
    auto item = duplicate_item_from_row(*stmt, 4);
    if (!item) return Err(std::move(item.error()));
    if (cancel.load()) return Err(duplicate_cancelled_error());

    Candidate c;
    c.item = std::move(*item);
    auto path = duplicate_item_path(c.item);
    if (!path) {
      ++counters.skipped;
      continue;
    }
    // Only regular files: a directory or a link is never compared, and a FIFO or device would
    // block the reader.
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      ++counters.skipped;
      continue;
    }
    c.disk_size = static_cast<std::uint64_t>(st.st_size);
    c.item.size = clamp_file_size(c.disk_size);
    c.item.path = path_text(*path);
    c.path = std::move(*path);
    candidates.push_back(std::move(c));
  }
  return candidates;
}

// Places one candidate. Returns false when it must be skipped.
Result<bool, DuplicateError> place_candidate(Candidate& c, std::vector<Bucket>& buckets,
                                             const std::atomic<bool>& cancel, DuplicateProgress& counters) {
  bool comparison_failed = false;
  for (Bucket& bucket : buckets) {
    for (const DuplicateItem& member : bucket) {
      if (same_file_identity(c.item.stamp, member.stamp)) {
        // Another listing of a file already taken: neither a copy nor a skip.
        return !comparison_failed;
      }
    }
    const DuplicateItem& first = bucket.front();
    auto equal = verify_duplicate_bytes(c.path, c.item.stamp, first.path, first.stamp, cancel);
    if (!equal) {
      if (equal.error().kind == IoErrorKind::Interrupted && cancel.load()) {
        return Err(duplicate_cancelled_error());
      }
      comparison_failed = true;
      continue;
    }
    if (*equal) {
      if (bucket.size() == 1) ++counters.groups;
      bucket.push_back(std::move(c.item));
      return true;
    }
  }
  if (comparison_failed) return false;
  buckets.push_back(Bucket{std::move(c.item)});
  return true;
}

std::vector<DuplicateGroup> assemble_groups(std::map<std::pair<std::uint64_t, std::uint64_t>,
                                                     std::vector<Bucket>>& table) {
  std::vector<DuplicateGroup> groups;
  for (auto& [key, buckets] : table) {
    for (Bucket& bucket : buckets) {
      if (bucket.size() < 2) continue;
      std::stable_sort(bucket.begin(), bucket.end(), [](const DuplicateItem& a, const DuplicateItem& b) {
        if (a.has_annotations != b.has_annotations) return a.has_annotations;
        return a.id < b.id;
      });
      DuplicateGroup group;
      group.keep_id = bucket.front().id;
      group.items = std::move(bucket);
      groups.push_back(std::move(group));
    }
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

  DuplicateProgress counters;
  auto candidates = list_candidates(*library, cancel, publish, counters);
  if (!candidates) return Err(std::move(candidates.error()));

  std::unordered_map<std::uint64_t, std::uint64_t> sizes;
  for (const Candidate& c : *candidates) ++sizes[c.disk_size];
  for (const Candidate& c : *candidates) {
    if (sizes[c.disk_size] >= 2) ++counters.total;
  }
  publish(counters);

  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<Bucket>> table;
  tbb::task_arena arena(static_cast<int>(
      std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kReadAheadThreads)));
  std::vector<ReadAhead> ahead;
  std::size_t ahead_begin = 0;
  // The tag questions of one chunk are asked in one read transaction: SQLite then takes its shared
  // lock and looks at the database's files once a chunk instead of once a question. The snapshot
  // lasts a chunk's checking, and a reader keeps no writer of the WAL waiting.
  bool reading = false;
  const auto end_read = [&]() -> Status<DuplicateError> {
    if (!reading) return {};
    reading = false;
    if (auto s = library->execute_batch("COMMIT"); !s) return Err(duplicate_database_error(s.error()));
    return {};
  };
  for (std::size_t i = 0; i < candidates->size(); ++i) {
    Candidate& c = (*candidates)[i];
    if (sizes[c.disk_size] < 2) continue;
    if (cancel.load()) return Err(duplicate_cancelled_error());
    if (ahead.empty() || i >= ahead_begin + ahead.size()) {
      if (auto s = end_read(); !s) return Err(std::move(s.error()));
      ahead_begin = i;
      const std::size_t end = std::min(candidates->size(), i + kReadAheadChunk);
      ahead.assign(end - i, ReadAhead(Err(IoError{})));
      read_ahead(*candidates, i, end, sizes, cancel, arena, ahead);
      if (cancel.load()) return Err(duplicate_cancelled_error());
      if (auto s = library->execute_batch("BEGIN"); !s) return Err(duplicate_database_error(s.error()));
      reading = true;
    }
    ReadAhead& fingerprint = ahead[i - ahead_begin];
    ++counters.checked;
    if (!fingerprint || fingerprint->stamp.size != c.disk_size) {
      ++counters.skipped;
      publish(counters);
      continue;
    }
    auto tagged = has_accepted_auto_tag(*library, c.item.id, fingerprint->stamp);
    if (!tagged) return Err(std::move(tagged.error()));
    if (*tagged) c.item.has_annotations = true;
    c.item.stamp = fingerprint->stamp;
    auto& buckets = table[{fingerprint->stamp.size, fingerprint->hash}];
    auto placed = place_candidate(c, buckets, cancel, counters);
    if (!placed) return Err(std::move(placed.error()));
    if (!*placed) ++counters.skipped;
    publish(counters);
  }

  if (auto s = end_read(); !s) return Err(std::move(s.error()));

  DuplicateFindResult result;
  result.groups = assemble_groups(table);
  counters.groups = result.groups.size();
  publish(counters);
  result.progress = counters;
  return result;
}

}  // namespace torvel
