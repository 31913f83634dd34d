// A read-only reader of an NTFS volume's master file table, from its block device or an image
// file: the boot sector, the data runs of $MFT and its allocation bitmap, file records with their
// update-sequence fixups, attribute lists, $FILE_NAME attributes, named data streams and the
// entries of a folder's index. Nothing is ever written. Every failure is a text (the fixed forms
// "access denied", "io error: ...", "invalid boot sector field: ...", "MFT record N failed fixup
// verification", ...). One thread at a time per NtfsVolume.
//
// Nothing a volume states is trusted beyond what the volume can hold: the sectors its boot sector
// states must fit the device or image as the system sizes it (a regular file's size, a block
// device's BLKGETSIZE64), every run must lie inside the volume's clusters, a size a structure
// states must be mapped by its runs and fit the volume ($MFT's $DATA and $BITMAP by runs that are
// stored, not sparse), and the structures read whole have bounds of their own (below). A volume
// that breaks one fails with "invalid boot sector field: ..." or "invalid NTFS data run: ..."
// before anything of that size is allocated or read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/core/result.h"

namespace torvel::ntfs {

constexpr std::uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFull;
constexpr std::uint64_t kRootFolderRecord = 5;
constexpr std::uint64_t kExtendRecord = 11;
constexpr std::uint16_t kRecordInUse = 0x0001;
constexpr std::uint16_t kRecordIsDirectory = 0x0002;
constexpr std::uint16_t kVolumeDeleteUsnUnderway = 0x0010;

enum class NameSpace : std::uint8_t { Posix = 0, Win32 = 1, Dos = 2, Win32AndDos = 3 };

struct FileName {
  std::uint64_t parent = 0;  // file reference: 48-bit record number, 16-bit sequence number on top
  NameSpace name_space = NameSpace::Posix;
  std::u16string name;
};

// One file record after its fixups, as stored.
struct FileRecord {
  std::uint64_t number = 0;
  std::uint16_t sequence = 0;
  std::uint16_t flags = 0;
  std::uint64_t base_reference = 0;  // 0 for a base record
  std::vector<std::uint8_t> bytes;
  std::uint64_t byte_position = 0;  // where it was read, the position its errors name
};

// One extent list of a non-resident attribute: (first cluster or none for sparse, cluster count).
struct DataRun {
  std::optional<std::int64_t> lcn;
  std::uint64_t clusters = 0;
};

// Parses a record's bytes (fixups applied in place). Errors: "MFT record N failed fixup
// verification", "invalid MFT record at byte position P". Exposed for the parser's tests and fuzzing.
Result<FileRecord> parse_file_record(std::vector<std::uint8_t> bytes, std::uint64_t number,
                                     std::uint64_t byte_position, std::uint32_t sector_size);
// The $FILE_NAME attributes stored in one record (no attribute list followed).
Result<std::vector<FileName>> record_file_names(const FileRecord& record);
// Decodes mapping pairs. Error: "invalid NTFS data run: ...".
Result<std::vector<DataRun>> decode_data_runs(const std::uint8_t* data, std::size_t size);

// The largest cluster NTFS formats (2 MiB); a boot sector stating more is refused.
constexpr std::uint64_t kMaxClusterBytes = 2ull << 20;
// File records are 1 KiB, or 4 KiB on disks of 4 KiB sectors: a chunk of 4,096 of them stays 16 MiB.
constexpr std::uint64_t kMaxRecordBytes = 4096;
// An attribute list never grows past 256 KiB (the file system refuses to fragment a file further).
constexpr std::uint64_t kMaxAttributeListBytes = 256ull << 10;
// A folder index read block by block to find one name ($Extend's, a handful of entries): 64 MiB.
constexpr std::uint64_t kMaxFolderIndexBytes = 64ull << 20;
// $MFT's bitmap is bounded by the volume too: one bit for each record the volume has room for,
// rounded up to whole 8-byte words.

class NtfsVolume {
 public:
  // Opens the device or image read-only and reads the boot sector and $MFT's runs and bitmap.
  static Result<NtfsVolume> open(const std::filesystem::path& device);
  // The same in steps: the device alone (the system's texts), then the boot sector and $MFT's
  // runs (enough to read records and streams), then $MFT's bitmap (the records in use).
  static Result<NtfsVolume> open_device(const std::filesystem::path& device);
  Status<> read_layout();
  Status<> read_mft_bitmap();

  NtfsVolume(NtfsVolume&&) noexcept;
  NtfsVolume& operator=(NtfsVolume&&) noexcept;
  NtfsVolume(const NtfsVolume&) = delete;
  ~NtfsVolume();

  std::uint64_t record_count() const { return record_count_; }
  std::uint32_t record_size() const { return record_size_; }
  bool bitmap_in_use(std::uint64_t number) const;

  // Reads `count` consecutive records from `first` (fewer at the end). A record that fails
  // validation is nullopt in the list.
  Result<std::vector<std::optional<FileRecord>>> read_records(std::uint64_t first, std::uint64_t count);
  Result<std::optional<FileRecord>> read_record(std::uint64_t number);

  // The names of a base record, those in its extension records (through its attribute list) too.
  Result<std::vector<FileName>> file_names(const FileRecord& base);
  // The bytes of a named $DATA stream of a record, from `offset` up to `length` bytes (less at its
  // end; sparse parts read as zeros), and its size. Error: "no such data stream: NAME".
  Result<std::uint64_t> stream_size(std::uint64_t record, const std::u16string& name);
  Result<std::vector<std::uint8_t>> read_stream(std::uint64_t record, const std::u16string& name,
                                                std::uint64_t offset, std::uint64_t length);
  // The first offset at or after `offset` that the named $DATA stream holds on disk (its sparse
  // runs hold nothing), or its size when no later part is held.
  Result<std::uint64_t> next_stored_offset(std::uint64_t record, const std::u16string& name, std::uint64_t offset);
  // The record number of a folder's entry named `name` (exact), or nullopt.
  Result<std::optional<std::uint64_t>> find_in_folder(std::uint64_t folder, const std::u16string& name);
  // The volume's flags from $Volume's $VOLUME_INFORMATION.
  Result<std::uint16_t> volume_flags();

 private:
  NtfsVolume() = default;
  struct Attribute;
  Result<std::vector<Attribute>> attributes(std::uint64_t record, std::uint32_t type, const std::u16string* name);
  Result<std::vector<std::uint8_t>> read_runs(const std::vector<DataRun>& runs, std::uint64_t offset,
                                              std::uint64_t length, std::uint64_t size);
  // Fails unless every run lies inside the volume and `size` is mapped by the runs and at most
  // `bound` bytes. $MFT's own streams are never sparse: for them a sparse run within `size` fails
  // too, since it would stand for records or bits the volume does not store.
  enum class Holes { Allowed, Refused };
  Status<> check_extent(const std::vector<DataRun>& runs, std::uint64_t size, std::uint64_t bound,
                        const char* what, Holes holes = Holes::Allowed) const;
  Status<> read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size);

  int fd_ = -1;
  std::uint32_t sector_size_ = 512;
  std::uint64_t cluster_size_ = 4096;
  std::uint32_t record_size_ = 1024;
  std::uint32_t index_block_size_ = 4096;
  std::uint64_t record_count_ = 0;
  std::uint64_t volume_clusters_ = 0;
  std::uint64_t device_bytes_ = 0;  // the size of the device or image, from the system
  bool layout_read_ = false;
  std::vector<DataRun> mft_runs_;
  std::vector<DataRun> mft_bitmap_runs_;
  std::uint64_t mft_bitmap_size_ = 0;
  bool mft_bitmap_resident_ = false;
  std::vector<std::uint8_t> bitmap_;
};

// Full texts: "io error: <strerror> (os error N)", or "access denied" for EACCES/EPERM.
std::string io_error_text(int error);
std::string utf16_to_utf8(const std::u16string& text);  // unpaired surrogates become U+FFFD

}  // namespace torvel::ntfs
