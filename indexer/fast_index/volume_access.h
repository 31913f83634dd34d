// What the fast index's enumeration and its change-journal check need from a volume, behind an
// interface: the real one reads the volume's device or image with the NTFS reader, the tests'
// fake holds records and a scripted journal in memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/core/result.h"
#include "platform/ntfs/ntfs_volume.h"
#include "platform/ntfs/usn_journal.h"

namespace torvel {

// An open change journal. Errors are the reader's texts.
class JournalHandle {
 public:
  virtual ~JournalHandle() = default;
  virtual ntfs::UsnJournalState state() const = 0;
  virtual Status<> seek(std::uint64_t journal_id, std::int64_t usn) = 0;
  virtual Result<std::vector<ntfs::UsnRecord>> read_batch() = 0;
  virtual bool at_end() const = 0;
  virtual std::int64_t position() const = 0;
};

// An open master file table.
class MftHandle {
 public:
  virtual ~MftHandle() = default;
  virtual std::uint64_t record_count() const = 0;
  virtual bool bitmap_in_use(std::uint64_t number) const = 0;
  virtual Result<std::vector<std::optional<ntfs::FileRecord>>> read_records(std::uint64_t first,
                                                                            std::uint64_t count) = 0;
  virtual Result<std::optional<ntfs::FileRecord>> read_record(std::uint64_t number) = 0;
  virtual Result<std::vector<ntfs::FileName>> file_names(const ntfs::FileRecord& base) = 0;
};

// An open volume: its device or image opened for reading, nothing read from it yet. Each is used
// for one journal or one MFT.
class VolumeHandle {
 public:
  virtual ~VolumeHandle() = default;
};

// Opens volumes by their source (the device or image a mount was made from).
class VolumeAccess {
 public:
  virtual ~VolumeAccess() = default;
  // Errors: the system's texts ("access denied", "io error: ...").
  virtual Result<std::unique_ptr<VolumeHandle>> open_volume(const std::string& source) = 0;
  // The journal of an open volume (its position at the end), or its MFT. Errors: the reader's texts.
  virtual Result<std::unique_ptr<JournalHandle>> open_journal(std::unique_ptr<VolumeHandle> volume) = 0;
  virtual Result<std::unique_ptr<MftHandle>> open_mft(std::unique_ptr<VolumeHandle> volume) = 0;
  // Success only while nothing on this system can change the volume without a journal record:
  // every mount of `source` is read-only, and the same mounts as `signature` (when given) are
  // there. Returns the signature of the mounts now. Error: why the journal does not cover changes.
  virtual Result<std::string> journal_covers_changes(const std::string& source,
                                                     const std::optional<std::string>& signature) = 0;
};

// The real access: the NTFS reader over the source, the mount table of this process.
std::unique_ptr<VolumeAccess> ntfs_volume_access();

}  // namespace torvel
