// The change-journal reader.
#include "platform/ntfs/usn_journal.h"

#include <cstring>

namespace torvel::ntfs {
namespace {

// Reads change records out of the journal's $J stream, where a USN is a byte offset. open finds
// the journal and notes its id and bounds, seek sets the position, and read_batch then hands out
// at most one 4,096-byte page per call until that position reaches the end noted at open. Each
// page goes through decode_usn_records, which keeps no state and needs the USN of its first byte
// to find page boundaries. Records appended after open are not seen by that reader.
constexpr std::size_t kBatchBytes = 4096;

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of p
// matters.
template <class T>
T le(const std::uint8_t* p) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | (static_cast<T>(p[i]) << (8 * i)));
  return v;
}

std::string invalid(const char* why) { return std::string("invalid USN journal record: ") + why; }

}  // namespace

// One invalid record fails the whole call, and the records decoded before it are not returned.
Result<std::vector<UsnRecord>> decode_usn_records(const std::uint8_t* data, std::size_t size, std::int64_t start) {
  std::vector<UsnRecord> out;
  std::size_t at = 0;
  while (at + 8 <= size) {
    const std::uint32_t length = le<std::uint32_t>(data + at);
    // A zero length means the rest of the page is padding. After a 72-byte record at USN 0, at
    // moves from 72 to 4,096; already on a page start, it moves a full page, so the loop always
    // advances.
    if (length == 0) {
      const std::uint64_t usn = static_cast<std::uint64_t>(start) + at;
      const std::uint64_t next_page = (usn / kBatchBytes + 1) * kBatchBytes;
      at += static_cast<std::size_t>(next_page - usn);
      continue;
    }
    if (length % 8 != 0) return Err(invalid("RecordLength is not a multiple of 8"));
    // With the multiple-of-8 check, this leaves at least 8 readable bytes, enough for the version
    // field below.
    if (at + length > size) return Err(invalid("RecordLength exceeds the bytes actually returned"));
    const std::uint8_t* r = data + at;
    const std::uint16_t major = le<std::uint16_t>(r + 4);
    UsnRecord rec;
    std::size_t name_length = 0, name_offset = 0;
    if (major == 2) {
      if (length < 64) return Err(invalid("V2 record shorter than USN_RECORD_V2"));
      rec.file_reference_low = le<std::uint64_t>(r + 8);
      rec.parent_low = le<std::uint64_t>(r + 16);
      rec.usn = le<std::int64_t>(r + 24);
      rec.reason = le<std::uint32_t>(r + 40);
      name_length = le<std::uint16_t>(r + 56);
      name_offset = le<std::uint16_t>(r + 58);
    } else if (major == 3) {
      // Version 3 has 16-byte file references, so the fields after the two references sit 16 bytes
      // later than in version 2: the USN at 40 instead of 24.
      if (length < 80) return Err(invalid("V3 record shorter than USN_RECORD_V3"));
      rec.file_reference_low = le<std::uint64_t>(r + 8);
      rec.parent_low = le<std::uint64_t>(r + 24);
      rec.parent_high = le<std::uint64_t>(r + 32);
      rec.usn = le<std::int64_t>(r + 40);
      rec.reason = le<std::uint32_t>(r + 56);
      name_length = le<std::uint16_t>(r + 72);
      name_offset = le<std::uint16_t>(r + 74);
    } else {
      // Other versions are stepped over by their length, not treated as errors.
      at += length;
      continue;
    }
    // Both values are widened from 16 bits, so their sum cannot wrap; an odd length would split a
    // UTF-16 unit.
    if (name_length % 2 != 0 || name_offset + name_length > length) {
      return Err(invalid("RecordLength exceeds the bytes actually returned"));
    }
    rec.name.resize(name_length / 2);
    for (std::size_t i = 0; i < rec.name.size(); ++i) rec.name[i] = le<std::uint16_t>(r + name_offset + 2 * i);
    out.push_back(std::move(rec));
    at += length;
  }
  return out;
}

Result<UsnJournalReader> UsnJournalReader::open(NtfsVolume& volume) {
  UsnJournalReader j(volume);
  if (auto s = volume.read_layout(); !s) return Err(s.error());
  auto flags = volume.volume_flags();
  if (!flags) return Err(flags.error());
  auto found = volume.find_in_folder(kExtendRecord, u"$UsnJrnl");
  if (!found) return Err(found.error());
  if (!*found) return Err(std::string("USN journal is not active on this volume"));
  if (*flags & kVolumeDeleteUsnUnderway) return Err(std::string("the USN journal is being deleted"));
  j.record_ = **found;
  auto max = volume.read_stream(j.record_, u"$Max", 0, 32);
  // A missing or short $Max counts as no journal, because the id and the first USN are read from
  // its bytes 16 to 31.
  if (!max || max->size() < 32) return Err(std::string("USN journal is not active on this volume"));
  auto size = volume.stream_size(j.record_, u"$J");
  if (!size) return Err(std::string("USN journal is not active on this volume"));
  j.state_.journal_id = le<std::uint64_t>(max->data() + 16);
  j.state_.first_usn = le<std::int64_t>(max->data() + 24);
  j.state_.next_usn = static_cast<std::int64_t>(*size);
  // Starting at the end means that nothing is read until the caller seeks back.
  j.position_ = j.state_.next_usn;
  return j;
}

Status<> UsnJournalReader::seek(std::uint64_t journal_id, std::int64_t usn) {
  // The id comes first, since a USN has meaning only within one journal. A refused seek leaves the
  // position as it was.
  if (journal_id != state_.journal_id) {
    return Err(std::string("saved journal position's journal id does not match the volume's current journal"));
  }
  // A position below the first USN still held is the caller's to judge (the journal wrapped while
  // it was away); one past the journal's end was never written by this journal.
  if (usn < 0 || usn > state_.next_usn)
    return Err(std::string("the requested USN journal entry has been deleted"));
  // The position should be the start of a record or of padding, because decoding takes the first
  // bytes there as a length.
  position_ = usn;
  return Ok();
}

// An empty batch does not mean the end, as a page may hold only padding or skipped versions; loop
// on at_end() instead.
Result<std::vector<UsnRecord>> UsnJournalReader::read_batch() {
  if (at_end()) return std::vector<UsnRecord>{};
  // A sparse stretch (the journal's deleted head, or a hole) holds no records: it is stepped over
  // at once, so that reading is bounded by what the volume stores.
  auto stored = volume_->next_stored_offset(record_, u"$J", static_cast<std::uint64_t>(position_));
  if (!stored) return Err(stored.error());
  if (*stored > static_cast<std::uint64_t>(position_)) {
    // Capped at next_usn, so a hole that runs to the journal's end leaves the reader exactly
    // there.
    position_ =
        static_cast<std::int64_t>(std::min<std::uint64_t>(*stored, static_cast<std::uint64_t>(state_.next_usn)));
    if (at_end()) return std::vector<UsnRecord>{};
  }
  // Reads up to the page's end or the journal's, whichever is nearer: from 4,168 at most 4,024
  // bytes, which puts the next batch on a page start.
  const std::uint64_t want =
      std::min<std::uint64_t>(kBatchBytes - static_cast<std::uint64_t>(position_) % kBatchBytes,
                              static_cast<std::uint64_t>(state_.next_usn - position_));
  auto bytes = volume_->read_stream(record_, u"$J", static_cast<std::uint64_t>(position_), want);
  if (!bytes) return Err(bytes.error());
  // Without this jump to the end, a read that yields nothing would leave the position unchanged
  // and the caller's loop would not finish.
  if (bytes->empty()) {
    position_ = state_.next_usn;
    return std::vector<UsnRecord>{};
  }
  auto records = decode_usn_records(bytes->data(), bytes->size(), position_);
  if (!records) return Err(records.error());
  // Moves on only after decoding succeeds, so a call after a decoding error meets the same bytes
  // again.
  position_ += static_cast<std::int64_t>(bytes->size());
  return records;
}

}  // namespace torvel::ntfs
