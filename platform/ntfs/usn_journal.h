// The change journal of an NTFS volume, read-only from $Extend\$UsnJrnl: its $Max stream (the
// journal id and the first USN still held) and its $J stream, whose size is the next USN and in
// which every record lies at the offset of its USN. Records of versions 2 and 3 are decoded; others
// are skipped. Reading never waits: it returns what the volume holds now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/core/result.h"
#include "platform/ntfs/ntfs_volume.h"

namespace torvel::ntfs {

struct UsnRecord {
  std::uint64_t file_reference_low = 0;
  std::uint64_t parent_low = 0;   // 48-bit record number and 16-bit sequence number
  std::uint64_t parent_high = 0;  // 0 for version 2
  std::int64_t usn = 0;
  std::uint32_t reason = 0;
  std::u16string name;
};

struct UsnJournalState {
  std::uint64_t journal_id = 0;
  std::int64_t first_usn = 0;
  std::int64_t next_usn = 0;
};

// Decodes the records of one batch of journal bytes that begin at USN `start`. A zero record
// length skips to the next 4,096-byte page (the journal pads pages with zeros). Errors: "invalid USN
// journal record: ..." with the fixed reasons.
Result<std::vector<UsnRecord>> decode_usn_records(const std::uint8_t* data, std::size_t size, std::int64_t start);

class UsnJournalReader {
 public:
  // Opens the journal of an open volume. Errors: "USN journal is not active on this volume", "the
  // USN journal is being deleted", or the reader's texts.
  static Result<UsnJournalReader> open(NtfsVolume& volume);

  const UsnJournalState& state() const { return state_; }
  // Places the read position at `usn`, after checking the saved id. Errors: "saved journal
  // position's journal id does not match the volume's current journal", "the requested USN journal
  // entry has been deleted" (a position past the journal's end). A position below the first USN
  // is taken: reading it yields what the journal still holds, and the caller compares first USNs.
  Status<> seek(std::uint64_t journal_id, std::int64_t usn);
  // The next batch (at most 4,096 bytes of the stream, after any sparse stretch at the position,
  // which holds nothing); an empty list with at_end() once the position reached the end.
  Result<std::vector<UsnRecord>> read_batch();
  bool at_end() const { return position_ >= state_.next_usn; }
  std::int64_t position() const { return position_; }

 private:
  UsnJournalReader(NtfsVolume& volume) : volume_(&volume) {}
  NtfsVolume* volume_;
  std::uint64_t record_ = 0;
  UsnJournalState state_;
  std::int64_t position_ = 0;
};

}  // namespace torvel::ntfs
