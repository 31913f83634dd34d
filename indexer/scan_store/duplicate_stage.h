// Scan-time duplicate detection. While a scan catalogues new and changed files it finds which of
// them are byte-identical copies of a file the library already shows (an original of a managed
// folder), or of another file met in the same scan, and records the copy's original in
// `media.duplicate_of`. Files are grouped by size, then by fingerprint, and every match is
// confirmed byte by byte before a link is made. Also here: the scan's cache of the file names its
// folders' sidecars exclude from the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "indexer/scan_model/scan_records.h"
#include "indexer/scan_store/scan_control.h"
#include "indexer/sidecar/sidecar_import.h"
#include "indexer/sidecar/sidecar_store.h"
#include "library/catalog/path_key.h"
#include "library/core/result.h"
#include "library/db/connection.h"

namespace torvel {

// (folder id, file name) of every media row the scan's first pass has written in this scan; names
// compare byte for byte. A first scan writes a row for nearly every file of the root, so the names
// are kept per folder in one block of text with an index into it, not as a node each: at a million
// files the difference is some sixty megabytes. Used on the scan's calling thread only (a lookup
// may sort a folder's index).
class FirstPassKeys {
 public:
  using Key = std::pair<std::int64_t, std::string>;
  FirstPassKeys() = default;
  FirstPassKeys(std::initializer_list<Key> keys);

  void insert(const Key& key);
  bool contains(const Key& key) const;
  // Whether the pass wrote any row of the folder.
  bool has_folder(std::int64_t folder_id) const { return folders_.contains(folder_id); }

 private:
  struct Folder {
    std::string text;                                            // the names, one after the other
    std::vector<std::pair<std::uint32_t, std::uint32_t>> names;  // (offset, length) in text
    bool sorted = true;                                          // names ordered by their text
  };
  mutable std::map<std::int64_t, Folder> folders_;
};

// Per folder path (compared component by component; a trailing "/" makes no difference), the path
// keys of the file names its sidecar marks library_excluded. One per scan, used on the scan's
// calling thread only. It also carries the scan's folders whose sidecar could not be used, so that
// each is named once and the import leaves it alone; it stays a map so its readers need no change.
struct ExclusionCache : std::map<std::string, std::set<std::string>, PathComponentLess> {
  SidecarFaults faults;
};

// Makes sure `folder` has its set in `cache`: when it is not there yet, reads the sidecar's
// excluded names (read_library_excluded, under the sidecar lock) and stores their path keys. A
// folder already cached is never read again in the scan. A sidecar that cannot be read is that
// folder's failure alone: it is noted in cache.faults (named on standard error), the folder gets
// an empty set (its files are catalogued as if none were excluded; once the sidecar is mended, the
// next scan drops the excluded ones again), and the call succeeds. Fails only on a poisoned sidecar
// lock, which stops every sidecar of the process.
Status<SidecarError> load_folder_exclusions(const std::filesystem::path& folder, ExclusionCache& cache);

// One group of files the first pass wrote, kept for the duplicate stage until the enumeration ends.
// Their rows are written and the stage only orders, sizes, names and links them, so each file
// keeps just its size and place in the folder, and the names share one block of text: a first scan
// keeps a group for nearly every file of the root, and the stage works on them in this form.
struct WrittenGroup {
  std::filesystem::path folder_path;
  std::int64_t folder_id = 0;
  std::string names;  // the names, one after the other
  struct File {
    std::uint64_t size = 0;
    std::uint64_t folder_ordinal = 0;
    std::uint32_t name_end = 0;  // where the name ends in `names`; it starts where the last ended
  };
  std::vector<File> files;
};

struct DuplicateStageResult {
  // The folders whose files the scan must still read and write, in folder path order (component by
  // component), files by folder_ordinal. A file that found an original carries duplicate_source
  // and both stamps. Rechecked copies whose row names their original already are left out.
  std::vector<PendingFolder> pending;
  // First-pass files whose rows are already written, that were new and are not copies.
  std::vector<AddedFile> added;
};

// The duplicate stage, on the scan's calling thread inside its scan lock, with the scan's
// read-write library connection. Takes the first pass's groups (each file new, the other fields of
// its entry at their defaults: the catalogue holds them), then the reconciliation's folders;
// folders of the same id and path are merged, the groups' files first. Every file either comes
// back in `pending` or already has its row (it is in `first_pass_keys`); for such a file a
// confirmed link is written at once with its own UPDATE, a catalogue write of its own
// (with_library_write).
//
// The original of a file is the first byte-identical candidate of its size and fingerprint: first
// the catalogued originals of managed folders, then the pending files that found no original
// before it. A file that finds an original is never a candidate itself. For a file queued with
// recheck_duplicate, content_unchanged ends up true only when it found an original; when that is the
// original its row already names, the file has nothing to write and is not handed back.
//
// Files that cannot be fingerprinted or compared take no part, silently. Errors:
// ScanError::cancelled() (entry, after every byte comparison, each file of the final pass, or the
// gate), "library database writer lock is poisoned", or a database error's text; links already
// written stay. The caller must not hold library_writer_lock.
Result<DuplicateStageResult, ScanError> detect_duplicates_stage(Connection& library,
                                                                std::vector<WrittenGroup> first_pass,
                                                                std::vector<PendingFolder> reconciled,
                                                                const FirstPassKeys& first_pass_keys,
                                                                const ScanControl& control);

}  // namespace torvel
