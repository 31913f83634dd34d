// The change-journal check.
#include "indexer/fast_index/usn_check.h"

#include "library/unicode/unicode_text.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

// Decides whether a catalogue still holds by replaying the change journal from the mark taken
// before its pass. Each round opens the volume, reads records up to the end and tests them against
// the root, then opens the volume again to see whether the end has moved. A record that cannot be
// placed counts as touching the root, so doubt leads to failure and not to a stale list.
constexpr int kMaxRounds = 16;

std::string text(const char* key) { return translate_message(current_locale(), key); }
std::string text(const char* key, const std::string& error) {
  return translate_message(current_locale(), key, {{"error", error}});
}

// The "/" test keeps siblings apart: "/v/photos2" starts with "/v/photos" but is not below it. An
// empty root, the key of "/", has every absolute path below it.
bool at_or_below(const std::string& key, const std::string& root) {
  return key == root ||
         (key.size() > root.size() && key.compare(0, root.size(), root) == 0 && key[root.size()] == '/');
}

}  // namespace

std::string catalog_key(const std::string& path) {
  std::string key = path;
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

std::string touch_key(const std::string& path) { return unicode_full_lower(catalog_key(path)); }

bool usn_record_touches_root(const ntfs::UsnRecord& record, const DirectoryPaths& directories,
                             const std::string& root) {
  if (record.parent_high != 0 || directories.empty()) return true;
  // The mask leaves the record number of the parent reference, dropping its sequence number,
  // because the map is keyed by record number alone.
  auto it = directories.find(record.parent_low & ntfs::kRecordNumberMask);
  if (it == directories.end()) return true;
  const std::string name = ntfs::utf16_to_utf8(record.name);
  for (const std::string& folder : it->second) {
    if (at_or_below(touch_key(folder), root)) return true;
  }
  // Catches changes to the folders leading to the root: renaming "Photos" in "/v" gives
  // "/v/photos", and the root "/v/photos/2023" lies below that.
  for (const std::string& folder : it->second) {
    const std::string full = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
    const std::string key = touch_key(full);
    if (at_or_below(key, root) || at_or_below(root, key)) return true;
  }
  return false;
}

Status<> check_usn_consistency(VolumeAccess& access, const std::string& source, const JournalMark& mark,
                               const DirectoryPaths& directories, const std::string& root) {
  const std::string root_key = touch_key(root);
  std::uint64_t resume_id = mark.journal_id;
  std::int64_t resume_position = mark.position;
  for (int rounds = 0;; ++rounds) {
    if (rounds >= kMaxRounds) return Err(text("fastIndex.usnNotCaughtUp"));
    auto volume = access.open_volume(source);
    if (!volume) return Err(text("fastIndex.usnVolumeCheckFailed", volume.error()));
    auto journal = access.open_journal(std::move(*volume));
    if (!journal) return Err(text("fastIndex.usnJournalReset", journal.error()));
    if (auto s = (*journal)->seek(resume_id, resume_position); !s) {
      return Err(text("fastIndex.usnJournalReset", s.error()));
    }
    // A first USN above the mark's fails even when the resume position is still inside the
    // journal. The id is compared with the mark in each round.
    const ntfs::UsnJournalState opened = (*journal)->state();
    if (opened.first_usn > mark.first_usn || opened.first_usn > resume_position ||
        opened.journal_id != mark.journal_id) {
      return Err(text("fastIndex.usnChangedDuringScan"));
    }
    while (!(*journal)->at_end()) {
      auto batch = (*journal)->read_batch();
      if (!batch) return Err(text("fastIndex.usnReadFailed", batch.error()));
      for (const ntfs::UsnRecord& record : *batch) {
        if (usn_record_touches_root(record, directories, root_key)) return Err(text("fastIndex.usnTouchedRoot"));
      }
    }
    const std::int64_t reached = (*journal)->position();
    const std::uint64_t reached_id = opened.journal_id;
    // Closes the first journal before the volume is opened afresh; the position and id needed
    // later were copied out above.
    journal->reset();
    auto again = access.open_volume(source);
    if (!again) return Err(text("fastIndex.usnVolumeCheckFailed", again.error()));
    auto end = access.open_journal(std::move(*again));
    if (!end) return Err(text("fastIndex.usnStateCheckFailed", end.error()));
    const ntfs::UsnJournalState now = (*end)->state();
    if (now.journal_id != mark.journal_id || now.first_usn > reached) {
      return Err(text("fastIndex.usnChangedDuringScan"));
    }
    // Having read to 800, an end still at 800 finishes the check. An end at 960 starts another
    // round from 800, up to the limit.
    if (now.next_usn == reached) return Ok();
    resume_position = reached;
    resume_id = reached_id;
  }
}

}  // namespace torvel
