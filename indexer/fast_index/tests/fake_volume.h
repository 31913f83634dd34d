// A volume in memory for the fast index's logic tests: file records with their names, and a change
// journal whose records and state the test scripts, with a hook run before each open.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "indexer/fast_index/volume_access.h"

namespace torvel::testing {

struct FakeRecord {
  std::uint16_t sequence = 1;
  bool folder = false;
  bool in_use = true;
  bool valid = true;
  std::uint64_t base = 0;
  std::vector<ntfs::FileName> names;
};

struct FakeVolume {
  std::map<std::uint64_t, FakeRecord> records;
  std::uint64_t record_count = 64;
  ntfs::UsnJournalState journal{7, 0, 0};
  std::vector<ntfs::UsnRecord> changes;  // usn = position
  std::optional<std::string> journal_error;
  // Failures of single opens, by their number counted from 1 (the first volume open, ...).
  std::map<int, std::string> volume_open_errors;
  std::map<int, std::string> journal_open_errors;
  std::optional<std::string> coverage_error;
  std::function<void(FakeVolume&)> before_open;  // runs at every journal open
  int volume_opens = 0;
  int journal_opens = 0;
  int mft_opens = 0;
  std::map<std::uint64_t, int> name_reads;  // the names read of each record

  // Appends a change record under parent record `parent` (sequence 1) at the journal's end.
  void change(std::uint64_t parent, std::u16string name, std::uint64_t high = 0) {
    ntfs::UsnRecord r;
    r.parent_low = (1ull << 48) | parent;
    r.parent_high = high;
    r.usn = journal.next_usn;
    r.name = std::move(name);
    changes.push_back(r);
    journal.next_usn += 64;
  }
  void add(std::uint64_t number, bool folder, std::uint64_t parent, std::u16string name,
           ntfs::NameSpace ns = ntfs::NameSpace::Win32) {
    auto& r = records[number];
    r.folder = folder;
    r.names.push_back({(1ull << 48) | parent, ns, std::move(name)});
  }
};

std::unique_ptr<VolumeAccess> fake_access(FakeVolume& volume);

}  // namespace torvel::testing
