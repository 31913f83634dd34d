// The NTFS reader. Every offset and length read from disk is checked against the buffer it points
// into before it is used: a record from a damaged or crafted volume fails with a text, never reads
// outside its bytes.
#include "platform/ntfs/ntfs_volume.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

namespace torvel::ntfs {
namespace {

// Type codes as they stand in the first 32 bits of an attribute. kAttrEnd stands where the next
// type would and ends the walk of a record.
constexpr std::uint32_t kAttrAttributeList = 0x20;
constexpr std::uint32_t kAttrFileName = 0x30;
constexpr std::uint32_t kAttrVolumeInformation = 0x70;
constexpr std::uint32_t kAttrData = 0x80;
constexpr std::uint32_t kAttrIndexRoot = 0x90;
constexpr std::uint32_t kAttrIndexAllocation = 0xA0;
constexpr std::uint32_t kAttrBitmap = 0xB0;
constexpr std::uint32_t kAttrEnd = 0xFFFFFFFF;

// Assembles a little-endian value byte by byte, so that neither the host's byte order nor the
// alignment of p matters: the bytes 34 12 give 0x1234. It checks no bounds itself.
template <class T>
T le(const std::uint8_t* p) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | (static_cast<T>(p[i]) << (8 * i)));
  return v;
}

// The length counts 16-bit units, not bytes or characters: 2 * units bytes are read from p, and a
// surrogate pair takes two units.
std::u16string utf16_at(const std::uint8_t* p, std::size_t units) {
  std::u16string out(units, u'\0');
  for (std::size_t i = 0; i < units; ++i) out[i] = le<std::uint16_t>(p + 2 * i);
  return out;
}

std::string invalid_record(std::uint64_t position) {
  return "invalid MFT record at byte position " + std::to_string(position);
}

// Sums and products of counts read from disk stick at the 64-bit maximum, since a wrapped, small
// result would pass the range comparisons made with it.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > ~0ull - b ? ~0ull : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > ~0ull / b ? ~0ull : a * b; }

// The range is inclusive: 10 clusters from lcn 100 are reported as 100 to 109. decode_data_runs
// refuses empty runs, so the subtraction does not fall below lcn.
std::string run_outside(std::int64_t lcn, std::uint64_t clusters, std::uint64_t volume_clusters) {
  return "invalid NTFS data run: clusters " + std::to_string(lcn) + " to " +
         std::to_string(static_cast<std::uint64_t>(lcn) + clusters - 1) + " lie outside the volume's " +
         std::to_string(volume_clusters) + " clusters";
}

// Applies the update-sequence fixups of a multi-sector record ("FILE" or "INDX") in place.
// The stride of the fixups is 512 bytes whatever the sector size.
bool apply_fixups(std::vector<std::uint8_t>& b, std::uint32_t) {
  constexpr std::uint32_t sector_size = 512;
  if (b.size() < 8) return false;
  const std::uint16_t usa_ofs = le<std::uint16_t>(&b[4]);
  const std::uint16_t usa_count = le<std::uint16_t>(&b[6]);
  // The array has usa_count entries of two bytes: first the check value, then the original last
  // two bytes of each 512-byte stride.
  if (usa_count == 0 || static_cast<std::size_t>(usa_ofs) + 2u * usa_count > b.size()) return false;
  // One entry is the check value, so a record of 1024 bytes needs a count of 3: (3 - 1) * 512 =
  // 1024.
  if (static_cast<std::size_t>(usa_count - 1) * sector_size != b.size()) return false;
  const std::uint16_t usn = le<std::uint16_t>(&b[usa_ofs]);
  for (std::uint16_t i = 1; i < usa_count; ++i) {
    // Entry 1 covers bytes 510 and 511, entry 2 bytes 1022 and 1023. On disk they hold the check
    // value, and a mismatch tells of a write that reached only part of the record. Strides before
    // the mismatch are already restored by then, so a buffer that failed is of no further use;
    // both callers drop it.
    const std::size_t end = static_cast<std::size_t>(i) * sector_size - 2;
    if (le<std::uint16_t>(&b[end]) != usn) return false;
    b[end] = b[usa_ofs + 2 * i];
    b[end + 1] = b[usa_ofs + 2 * i + 1];
  }
  return true;
}

}  // namespace

// Takes the error number as an argument so that the caller reads errno right after the failed
// call, before another call can change it. The two permission errors share one fixed text.
std::string io_error_text(int error) {
  if (error == EACCES || error == EPERM) return "access denied";
  return "io error: " + std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

std::string utf16_to_utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    // A high and a low surrogate make one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. The extra step of i passes over the low half.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // NTFS names may hold a surrogate without its partner, which has no UTF-8 form. It becomes
      // the replacement character, so two different names can give the same text.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The lead byte takes the bits above the low six, the next byte those six: U+00E9 gives C3
      // A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

Result<FileRecord> parse_file_record(std::vector<std::uint8_t> bytes, std::uint64_t number,
                                     std::uint64_t byte_position, std::uint32_t sector_size) {
  if (bytes.size() < 48 || std::memcmp(bytes.data(), "FILE", 4) != 0) return Err(invalid_record(byte_position));
  // Done before the bytes are kept, since an attribute read later may lie across the last two
  // bytes of a stride.
  if (!apply_fixups(bytes, sector_size)) {
    return Err("MFT record " + std::to_string(number) + " failed fixup verification");
  }
  const std::uint16_t attrs_offset = le<std::uint16_t>(&bytes[20]);
  const std::uint32_t in_use = le<std::uint32_t>(&bytes[24]);
  const std::uint32_t allocated = le<std::uint32_t>(&bytes[28]);
  // The record must state exactly the size it was read with, and leave room for one attribute's
  // type and length inside its used part; for_each_attribute starts from that offset without
  // testing it again.
  if (allocated != bytes.size() || in_use > allocated || attrs_offset < 42 || attrs_offset + 8u > in_use) {
    return Err(invalid_record(byte_position));
  }
  FileRecord r;
  r.number = number;
  r.sequence = le<std::uint16_t>(&bytes[16]);
  r.flags = le<std::uint16_t>(&bytes[22]);
  r.base_reference = le<std::uint64_t>(&bytes[32]);
  // Moved only after the fields above have been read from it. The cut to in_use then makes
  // bytes.size() the limit of later walks, so that leftovers behind the used part are not taken
  // for attributes.
  r.bytes = std::move(bytes);
  r.bytes.resize(in_use);
  r.byte_position = byte_position;
  return r;
}

// One attribute as found in a record: its header fields and, for a resident one, its value.
struct NtfsVolume::Attribute {
  std::uint32_t type = 0;
  // Empty for an unnamed attribute, such as the main data stream of a file.
  std::u16string name;
  bool resident = true;
  std::vector<std::uint8_t> value;  // resident
  // The first cluster of the stream that this piece maps. A stream whose runs are spread over
  // several records comes as several Attributes, and this field puts them in order.
  std::int64_t lowest_vcn = 0;      // non-resident
  // The size in bytes of the whole stream, not of this piece. NTFS keeps it valid only in the
  // piece that starts at cluster 0, so the callers take it from the front of the sorted list.
  std::uint64_t data_size = 0;
  std::uint16_t flags = 0;
  std::vector<DataRun> runs;
};

namespace {

// Walks the attributes of one record, handing each header's offset to `visit`; an attribute that
// leaves the record fails.
template <class Visit>
Status<> for_each_attribute(const FileRecord& r, Visit&& visit) {
  const auto& b = r.bytes;
  std::size_t at = le<std::uint16_t>(&b[20]);
  // Only the end marker finishes the walk with success; a record whose bytes run out first is
  // reported as invalid.
  while (at + 8 <= b.size()) {
    const std::uint32_t type = le<std::uint32_t>(&b[at]);
    if (type == kAttrEnd) return Ok();
    const std::uint32_t length = le<std::uint32_t>(&b[at + 4]);
    // The minimum length also makes each round move forward, so a zero length cannot hold the walk
    // in place.
    if (length < 16 || length % 8 != 0 || at + length > b.size()) return Err(invalid_record(r.byte_position));
    // A visitor's error ends the walk and is passed on as it is. A visitor that has found what it
    // wants cannot stop early; it returns Ok and sees the remaining attributes too.
    if (auto v = visit(at, length); !v) return v;
    at += length;
  }
  return Err(invalid_record(r.byte_position));
}

}  // namespace

// Each run is a header byte, then as many length bytes as its low half says, then as many offset
// bytes as its high half says. The bytes 21 18 34 56 00 give one run: length 0x18 = 24 clusters,
// offset 0x5634 = 22068, then the terminator.
Result<std::vector<DataRun>> decode_data_runs(const std::uint8_t* data, std::size_t size) {
  std::vector<DataRun> runs;
  std::int64_t lcn = 0;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t header = data[at++];
    // The terminator is the only successful end. A list that starts with it gives no runs and no
    // error, so callers that need runs test for an empty list.
    if (header == 0) return runs;
    const unsigned length_size = header & 0x0F;
    const unsigned offset_size = header >> 4;
    // Here `at` is already past the header, so the sum covers both numbers at once. The limit of 8
    // bytes keeps the shifts below within 64 bits.
    if (length_size == 0 || length_size > 8 || offset_size > 8 || at + length_size + offset_size > size) {
      return Err("invalid NTFS data run: header " + std::to_string(header) + " at " + std::to_string(at - 1));
    }
    std::uint64_t length = 0;
    for (unsigned i = 0; i < length_size; ++i) length |= static_cast<std::uint64_t>(data[at + i]) << (8 * i);
    at += length_size;
    // With a length of at most 2^48 and an lcn that is not negative, lcn + clusters fits in 64
    // bits, which the later comparisons with the volume's size rely on.
    if (length == 0 || length > (1ull << 48))
      return Err("invalid NTFS data run: length " + std::to_string(length));
    DataRun run;
    run.clusters = length;
    // Without offset bytes the run is sparse: its lcn stays unset, and the running lcn is left
    // alone because the next offset counts from the last stored run.
    if (offset_size > 0) {
      std::uint64_t delta = 0;
      for (unsigned i = 0; i < offset_size; ++i) delta |= static_cast<std::uint64_t>(data[at + i]) << (8 * i);
      // Offsets are signed. A single byte F0 is extended to -16, so that after a run at cluster
      // 100 the next one starts at 84. Eight bytes already fill the value, and a shift by 64 would
      // be undefined.
      if (offset_size < 8 && (data[at + offset_size - 1] & 0x80)) delta |= ~0ull << (8 * offset_size);
      at += offset_size;
      // Added as unsigned numbers, because overflow of a signed sum is undefined; a result below
      // zero is refused on the next line.
      lcn = static_cast<std::int64_t>(static_cast<std::uint64_t>(lcn) + delta);
      if (lcn < 0) return Err("invalid NTFS data run: negative cluster " + std::to_string(lcn));
      run.lcn = lcn;
    }
    runs.push_back(run);
  }
  return Err("invalid NTFS data run: no terminator");
}

// Gives only the names held in this very record; file_names also follows the attribute list to
// names in extension records.
Result<std::vector<FileName>> record_file_names(const FileRecord& r) {
  std::vector<FileName> names;
  auto walked = for_each_attribute(r, [&](std::size_t at, std::uint32_t length) -> Status<> {
    const auto& b = r.bytes;
    if (le<std::uint32_t>(&b[at]) != kAttrFileName) return Ok();
    // A file name is always resident in NTFS. The 24 bytes cover the value's length and offset,
    // read just below.
    if (b[at + 8] != 0 || length < 24) return Err(invalid_record(r.byte_position));
    const std::uint32_t value_length = le<std::uint32_t>(&b[at + 16]);
    const std::uint16_t value_offset = le<std::uint16_t>(&b[at + 20]);
    // The offset counts from the start of the attribute. The sum is made in 64 bits, so that a
    // value length near 2^32 cannot wrap to a small one. The fixed part of a name takes 66 bytes.
    if (value_offset + static_cast<std::uint64_t>(value_length) > length || value_length < 66) {
      return Err(invalid_record(r.byte_position));
    }
    const std::uint8_t* v = &b[at + value_offset];
    const std::uint8_t units = v[64];
    // The length byte counts 16-bit units: a name of 5 units needs 66 + 10 = 76 bytes.
    if (66u + 2u * units > value_length) return Err(invalid_record(r.byte_position));
    FileName n;
    // The full 64-bit reference is read, without the kRecordNumberMask that attribute list and
    // index references go through here.
    n.parent = le<std::uint64_t>(v);
    n.name_space = static_cast<NameSpace>(v[65] & 3);
    n.name = utf16_at(v + 66, units);
    names.push_back(std::move(n));
    return Ok();
  });
  if (!walked) return Err(walked.error());
  return names;
}

// The assignment closes fd_ when it is not negative, so this relies on the default member values
// being in place before the body runs.
NtfsVolume::NtfsVolume(NtfsVolume&& o) noexcept { *this = std::move(o); }

NtfsVolume& NtfsVolume::operator=(NtfsVolume&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The descriptor has one owner: with -1 left in the source, its destructor closes nothing.
    fd_ = std::exchange(o.fd_, -1);
    // Members are carried over one by one. A new member must be added to this list, or it is lost
    // when a volume is moved, as on its way out of open.
    sector_size_ = o.sector_size_;
    cluster_size_ = o.cluster_size_;
    record_size_ = o.record_size_;
    index_block_size_ = o.index_block_size_;
    record_count_ = o.record_count_;
    volume_clusters_ = o.volume_clusters_;
    device_bytes_ = o.device_bytes_;
    layout_read_ = o.layout_read_;
    mft_runs_ = std::move(o.mft_runs_);
    mft_bitmap_runs_ = std::move(o.mft_bitmap_runs_);
    mft_bitmap_size_ = o.mft_bitmap_size_;
    mft_bitmap_resident_ = o.mft_bitmap_resident_;
    bitmap_ = std::move(o.bitmap_);
  }
  return *this;
}

NtfsVolume::~NtfsVolume() {
  if (fd_ >= 0) ::close(fd_);
}

// Fills all of `out` or fails; after a failure the front of the buffer may already have been
// written.
Status<> NtfsVolume::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // pread may give fewer bytes than asked, so the loop goes on from `done`. It takes its offset
    // as an argument and leaves the descriptor's own position alone.
    const ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      // A signal that came before any byte was read is no failure; the same range is asked for
      // again.
      if (errno == EINTR) continue;
      return Err(io_error_text(errno));
    }
    if (n == 0) return Err("io error: the volume ends at byte " + std::to_string(offset + done) + " (os error 0)");
    done += static_cast<std::size_t>(n);
  }
  return Ok();
}

Result<std::vector<std::uint8_t>> NtfsVolume::read_runs(const std::vector<DataRun>& runs, std::uint64_t offset,
                                                        std::uint64_t length, std::uint64_t size) {
  // A start at or past the end is an empty result, not an error.
  if (offset >= size) return std::vector<std::uint8_t>{};
  // Cut to the end of the stream first: offset + length is then at most `size` and cannot overflow
  // in the lines below.
  length = std::min(length, size - offset);
  // What the runs map, sparse runs included: a range past it is neither allocated nor read.
  std::uint64_t mapped = 0;
  for (const DataRun& run : runs) mapped = saturating_add(mapped, saturating_mul(run.clusters, cluster_size_));
  // A range that the runs do not reach is an error rather than zeros, since zeros would look like
  // the contents of a hole.
  if (mapped < offset + length) {
    return Err("stream data at offset " + std::to_string(mapped) +
               " is missing: the record holding its extent was not found");
  }
  // The zeros serve as the contents of sparse runs, which the loop passes over without reading.
  std::vector<std::uint8_t> out(length, 0);
  std::uint64_t vcn_byte = 0;
  for (const DataRun& run : runs) {
    const std::uint64_t run_bytes = saturating_mul(run.clusters, cluster_size_);
    // The part of the request inside this run. With 4096-byte clusters, runs of 2 and 3 clusters,
    // offset 6000 and length 4000, the first run gives bytes 6000 to 8192 and the second 8192 to
    // 10000, which land at 0 and 2192 in `out`.
    const std::uint64_t begin = std::max(offset, vcn_byte);
    const std::uint64_t end = std::min(offset + length, saturating_add(vcn_byte, run_bytes));
    if (begin < end && run.lcn) {
      // Tested before the multiplication below, so that the disk offset stays inside the volume
      // and within 64 bits.
      if (static_cast<std::uint64_t>(*run.lcn) + run.clusters > volume_clusters_) {
        return Err(run_outside(*run.lcn, run.clusters, volume_clusters_));
      }
      const std::uint64_t disk = static_cast<std::uint64_t>(*run.lcn) * cluster_size_ + (begin - vcn_byte);
      if (auto r = read_at(disk, out.data() + (begin - offset), end - begin); !r) return Err(r.error());
    }
    vcn_byte = saturating_add(vcn_byte, run_bytes);
    if (vcn_byte >= offset + length) break;
  }
  return out;
}

// Compares a stream's stated size with what its runs map and what the volume can hold, before that
// size decides how much is allocated or how many records are counted. Nothing is read from disk.
Status<> NtfsVolume::check_extent(const std::vector<DataRun>& runs, std::uint64_t size, std::uint64_t bound,
                                  const char* what, Holes holes) const {
  std::uint64_t mapped = 0;
  for (const DataRun& run : runs) {
    if (run.lcn && static_cast<std::uint64_t>(*run.lcn) + run.clusters > volume_clusters_) {
      return Err(run_outside(*run.lcn, run.clusters, volume_clusters_));
    }
    // A hole would read as zeros in a stream that must be stored whole. One that starts at or past
    // the stated size is let through, as no byte of the stream lies in it.
    if (!run.lcn && holes == Holes::Refused && mapped < size) {
      return Err("invalid NTFS data run: " + std::string(what) + " has a sparse run at byte " +
                 std::to_string(mapped));
    }
    mapped = saturating_add(mapped, saturating_mul(run.clusters, cluster_size_));
  }
  const std::uint64_t volume_bytes = volume_clusters_ * cluster_size_;
  // The mapped length alone is no limit, as a sparse run can map far more clusters than the disk
  // has; hence the volume's size and the caller's bound.
  if (size > volume_bytes || size > bound) {
    return Err("invalid NTFS data run: " + std::string(what) + " states " + std::to_string(size) +
               " bytes, more than the " + std::to_string(std::min(bound, volume_bytes)) +
               " it may hold on a volume of " + std::to_string(volume_bytes));
  }
  if (size > mapped) {
    return Err("stream data at offset " + std::to_string(mapped) +
               " is missing: the record holding its extent was not found");
  }
  return Ok();
}

// read_layout comes first because the bitmap's runs and the sizes it is checked against are set
// there. On a failure the volume goes out of scope and its destructor closes the descriptor.
Result<NtfsVolume> NtfsVolume::open(const std::filesystem::path& device) {
  auto v = open_device(device);
  if (!v) return v;
  if (auto s = v->read_layout(); !s) return Err(s.error());
  if (auto s = v->read_mft_bitmap(); !s) return Err(s.error());
  return v;
}

// Opens and measures the device without reading its contents. Cluster and record sizes are not
// known until read_layout has run.
Result<NtfsVolume> NtfsVolume::open_device(const std::filesystem::path& device) {
  NtfsVolume v;
  v.fd_ = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (v.fd_ < 0) return Err(io_error_text(errno));
  // What the device or image really holds: every size the volume states is bounded by it.
  struct stat st {};
  if (::fstat(v.fd_, &st) != 0) return Err(io_error_text(errno));
  if (S_ISREG(st.st_mode)) {
    v.device_bytes_ = static_cast<std::uint64_t>(st.st_size);
  } else if (S_ISBLK(st.st_mode)) {
    // fstat gives no size for a block device, so the kernel is asked for it in bytes.
    std::uint64_t bytes = 0;
    if (::ioctl(v.fd_, BLKGETSIZE64, &bytes) != 0) return Err(io_error_text(errno));
    v.device_bytes_ = bytes;
  } else {
    // A folder, for one, can be opened for reading too, but has no byte size to hold the volume's
    // fields against.
    return Err(io_error_text(ENOTBLK));
  }
  return v;
}

Status<> NtfsVolume::read_layout() {
  // The flag is set as the last step, so a call after a failed one reads everything again, while
  // one after a success costs nothing.
  if (layout_read_) return Ok();
  std::uint8_t boot[512];
  if (auto r = read_at(0, boot, sizeof boot); !r) return Err(r.error());
  if (std::memcmp(boot + 3, "NTFS    ", 8) != 0) return Err("invalid boot sector field: OEM id is not NTFS");
  sector_size_ = le<std::uint16_t>(boot + 11);
  const std::uint8_t spc = boot[13];
  // n & (n - 1) is zero only for a power of two: 512 & 511 is 0, 520 & 519 is 512.
  if (sector_size_ < 256 || sector_size_ > 4096 || (sector_size_ & (sector_size_ - 1)) != 0) {
    return Err("invalid boot sector field: bytes per sector " + std::to_string(sector_size_));
  }
  // Sectors per cluster above 0x80 are a negative power of two (large clusters): 2 to the power of
  // 256 minus the byte.
  std::uint64_t sectors = spc;
  if (spc > 0x80) {
    // The byte 0xF8 gives a shift of 8: 256 sectors, or 128 KiB with sectors of 512 bytes. A shift
    // of 32 or more becomes 0 and is refused below, which also keeps the product there from
    // overflowing.
    const unsigned shift = 256u - spc;
    sectors = shift < 32 ? 1ull << shift : 0;
  }
  if (sectors == 0 || sectors * sector_size_ > kMaxClusterBytes) {
    return Err("invalid boot sector field: sectors per cluster " + std::to_string(spc));
  }
  cluster_size_ = sectors * sector_size_;
  // The volume's sectors, the backup boot sector after them included.
  const std::uint64_t total_sectors = le<std::uint64_t>(boot + 0x28);
  // With at most 2^48 sectors of at most 4096 bytes, the products below stay under 2^61.
  if (total_sectors == 0 || total_sectors > (1ull << 48)) return Err("invalid boot sector field: total sectors");
  if (total_sectors * sector_size_ > device_bytes_) {
    return Err("invalid boot sector field: total sectors " + std::to_string(total_sectors) + " of " +
               std::to_string(sector_size_) + " bytes, more than the " + std::to_string(device_bytes_) +
               " bytes of the device or image");
  }
  // Whole clusters only, of what the device holds: the backup boot sector after the volume may be
  // missing from an image.
  volume_clusters_ = std::min((total_sectors + 1) * sector_size_, device_bytes_) / cluster_size_;
  // A negative byte is a power of two in bytes, a positive one a count of clusters: -10 gives 1 <<
  // 10 = 1024, and 1 gives 4096 with clusters of that size. Zero and values below -31 give 0,
  // which the minimum of 512 then refuses.
  const auto record_size = [&](std::int8_t raw) -> std::uint64_t {
    return raw < 0 ? (raw < -31 ? 0 : 1ull << (-raw)) : static_cast<std::uint64_t>(raw) * cluster_size_;
  };
  const std::uint64_t rs = record_size(static_cast<std::int8_t>(boot[0x40]));
  const std::uint64_t is = record_size(static_cast<std::int8_t>(boot[0x44]));
  if (rs < 512 || rs > kMaxRecordBytes || rs % sector_size_ != 0)
    return Err("invalid boot sector field: MFT record size");
  if (is < 512 || is > 65536 || is % sector_size_ != 0) return Err("invalid boot sector field: index block size");
  record_size_ = static_cast<std::uint32_t>(rs);
  index_block_size_ = static_cast<std::uint32_t>(is);
  const std::uint64_t mft_lcn = le<std::uint64_t>(boot + 0x30);
  // The cluster is compared with the volume's count first, so that the product after it cannot
  // overflow; the whole first record must lie inside the volume.
  if (mft_lcn == 0 || mft_lcn >= volume_clusters_ ||
      mft_lcn * cluster_size_ + rs > volume_clusters_ * cluster_size_) {
    return Err("invalid boot sector field: MFT cluster");
  }

  // $MFT's own record first, read where the boot sector says; its runs then map the rest.
  std::vector<std::uint8_t> raw(record_size_);
  if (auto r = read_at(mft_lcn * cluster_size_, raw.data(), raw.size()); !r) return Err(r.error());
  auto mft = parse_file_record(std::move(raw), 0, mft_lcn * cluster_size_, sector_size_);
  if (!mft) return Err(mft.error());
  std::uint64_t mft_size = 0;
  std::vector<DataRun> mft_runs;
  // The walk below writes straight into these members, so whatever an earlier, failed call left in
  // them is cleared first. The runs of $DATA go through a local and reach their member only once
  // checked.
  mft_bitmap_runs_.clear();
  mft_bitmap_size_ = 0;
  bitmap_.clear();
  mft_bitmap_resident_ = false;
  auto walked = for_each_attribute(*mft, [&](std::size_t at, std::uint32_t length) -> Status<> {
    const auto& b = mft->bytes;
    const std::uint32_t type = le<std::uint32_t>(&b[at]);
    if (type != kAttrData && type != kAttrBitmap) return Ok();
    if (b[at + 9] != 0) return Ok();  // a named stream
    if (b[at + 8] == 0) {
      if (type != kAttrBitmap) return Err(std::string("missing required MFT attribute: non-resident $DATA"));
      const std::uint32_t vl = le<std::uint32_t>(&b[at + 16]);
      const std::uint16_t vo = le<std::uint16_t>(&b[at + 20]);
      if (vo + static_cast<std::uint64_t>(vl) > length) return Err(invalid_record(mft->byte_position));
      bitmap_.assign(&b[at + vo], &b[at + vo] + vl);
      // Tells read_mft_bitmap that bitmap_ is already filled and has no runs to read.
      mft_bitmap_resident_ = true;
      return Ok();
    }
    // A non-resident header takes 64 bytes; the start cluster, the offset of the runs and the data
    // size read below all lie within it.
    if (length < 64) return Err(invalid_record(mft->byte_position));
    const std::uint16_t mp = le<std::uint16_t>(&b[at + 32]);
    if (mp >= length) return Err(invalid_record(mft->byte_position));
    auto runs = decode_data_runs(&b[at + mp], length - mp);
    if (!runs) return Err(runs.error());
    if (le<std::int64_t>(&b[at + 16]) != 0) return Ok();  // a later extent: not in the base record
    const std::uint64_t data_size = le<std::uint64_t>(&b[at + 48]);
    if (type == kAttrData) {
      mft_runs = std::move(*runs);
      mft_size = data_size;
    } else {
      mft_bitmap_runs_ = std::move(*runs);
      mft_bitmap_size_ = data_size;
    }
    return Ok();
  });
  if (!walked) return Err(walked.error());
  if (mft_runs.empty()) return Err(std::string("missing required MFT attribute: $DATA"));
  // The bound of ~0 leaves the volume's own size as the limit. The check comes before mft_runs_ is
  // set, as each later record read goes through those runs.
  if (auto s = check_extent(mft_runs, mft_size, ~0ull, "$MFT's $DATA", Holes::Refused); !s) return s;
  mft_runs_ = std::move(mft_runs);
  // Rounds down, so a partial record at the end of $MFT is not counted.
  record_count_ = mft_size / record_size_;
  layout_read_ = true;
  return Ok();
}

Status<> NtfsVolume::read_mft_bitmap() {
  if (auto s = read_layout(); !s) return s;
  if (!mft_bitmap_resident_) {
    if (mft_bitmap_runs_.empty()) return Err(std::string("missing required MFT attribute: $BITMAP"));
    // One bit for every record the volume has room for, rounded up to whole 8-byte words.
    const std::uint64_t room = volume_clusters_ * cluster_size_ / record_size_;
    // Room for 1000 records gives (1000 + 63) / 64 = 16 words, or 128 bytes.
    const std::uint64_t bound = (room + 63) / 64 * 8;
    if (auto s = check_extent(mft_bitmap_runs_, mft_bitmap_size_, bound, "$MFT's $BITMAP", Holes::Refused); !s)
      return s;
    auto bits = read_runs(mft_bitmap_runs_, 0, mft_bitmap_size_, mft_bitmap_size_);
    if (!bits) return Err(bits.error());
    bitmap_ = std::move(*bits);
  }
  // Records without a bit in the bitmap are left out: 100 bytes cover 800 records, and a larger
  // count falls to that. The count is never raised here.
  if (bitmap_.size() * 8 < record_count_) record_count_ = bitmap_.size() * 8;
  return Ok();
}

// Bits count from the lowest of each byte: record 19 is bit 3 of byte 2. A number past the bitmap
// is reported as not in use, and the size test comes first so that nothing outside is read.
bool NtfsVolume::bitmap_in_use(std::uint64_t number) const {
  return number / 8 < bitmap_.size() && (bitmap_[number / 8] >> (number % 8)) & 1;
}

// Element i of the result is record first + i. A record that does not parse leaves an empty place,
// so that positions still match and one bad record does not cost the others; a failed read fails
// the whole call. The list is shorter than `count` near the end of $MFT, and empty past it.
Result<std::vector<std::optional<FileRecord>>> NtfsVolume::read_records(std::uint64_t first, std::uint64_t count) {
  std::vector<std::optional<FileRecord>> out;
  if (first >= record_count_) return out;
  count = std::min(count, record_count_ - first);
  auto bytes = read_runs(mft_runs_, first * record_size_, count * record_size_, record_count_ * record_size_);
  if (!bytes) return Err(bytes.error());
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto* p = bytes->data() + i * record_size_;
    // The position given for error texts is the byte offset inside $MFT, whereas read_layout gives
    // the offset on the device for the first record.
    auto r = parse_file_record(std::vector<std::uint8_t>(p, p + record_size_), first + i,
                               (first + i) * record_size_, sector_size_);
    if (r) {
      out.emplace_back(std::move(*r));
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

// A number past the last record and a record that does not parse both give an empty optional; only
// a failed read is an error.
Result<std::optional<FileRecord>> NtfsVolume::read_record(std::uint64_t number) {
  auto list = read_records(number, 1);
  if (!list) return Err(list.error());
  if (list->empty()) return std::optional<FileRecord>{};
  return std::move((*list)[0]);
}

// The attributes of `type` (and `name` when given) of a record, following its attribute list into
// extension records.
Result<std::vector<NtfsVolume::Attribute>> NtfsVolume::attributes(std::uint64_t number, std::uint32_t type,
                                                                  const std::u16string* name) {
  auto base = read_record(number);
  if (!base) return Err(base.error());
  if (!*base) return Err(invalid_record(number * record_size_));
  std::vector<Attribute> found;
  std::vector<std::uint64_t> extensions;
  // An extension record is listed once for each attribute it holds, so the records already noted
  // are remembered.
  std::unordered_set<std::uint64_t> listed;
  // Run on the base record first, then on each extension. Only the base's attribute list is
  // followed, so extensions cannot lead to further records or back in a circle.
  const auto collect = [&](const FileRecord& r, bool is_base) -> Status<> {
    return for_each_attribute(r, [&](std::size_t at, std::uint32_t length) -> Status<> {
      const auto& b = r.bytes;
      const std::uint32_t t = le<std::uint32_t>(&b[at]);
      Attribute a;
      a.type = t;
      const std::uint8_t name_units = b[at + 9];
      const std::uint16_t name_offset = le<std::uint16_t>(&b[at + 10]);
      // The name's offset counts from the start of the attribute and its length in 16-bit units,
      // hence the factor 2.
      if (name_offset + 2ull * name_units > length) return Err(invalid_record(r.byte_position));
      a.name = utf16_at(&b[at + name_offset], name_units);
      a.flags = le<std::uint16_t>(&b[at + 12]);
      a.resident = b[at + 8] == 0;
      if (a.resident) {
        const std::uint32_t vl = le<std::uint32_t>(&b[at + 16]);
        const std::uint16_t vo = le<std::uint16_t>(&b[at + 20]);
        if (vo + static_cast<std::uint64_t>(vl) > length) return Err(invalid_record(r.byte_position));
        a.value.assign(&b[at + vo], &b[at + vo] + vl);
        a.data_size = vl;
      } else {
        if (length < 64) return Err(invalid_record(r.byte_position));
        const std::uint16_t mp = le<std::uint16_t>(&b[at + 32]);
        if (mp >= length) return Err(invalid_record(r.byte_position));
        auto runs = decode_data_runs(&b[at + mp], length - mp);
        if (!runs) return Err(runs.error());
        a.runs = std::move(*runs);
        a.lowest_vcn = le<std::int64_t>(&b[at + 16]);
        a.data_size = le<std::uint64_t>(&b[at + 48]);
      }
      // The list only leads to other records: it is used up here and does not enter `found`,
      // whatever type was asked for.
      if (is_base && t == kAttrAttributeList) {
        std::vector<std::uint8_t> list = a.value;
        if (!a.resident) {
          // Checked before read_runs allocates a buffer of the stated size.
          if (auto s = check_extent(a.runs, a.data_size, kMaxAttributeListBytes, "an attribute list"); !s)
            return s;
          auto bytes = read_runs(a.runs, 0, a.data_size, a.data_size);
          if (!bytes) return Err(bytes.error());
          list = std::move(*bytes);
        }
        // An entry takes at least 26 bytes, and that minimum also moves the loop forward. Fewer
        // than 26 bytes left over at the end are ignored.
        for (std::size_t i = 0; i + 26 <= list.size();) {
          const std::uint16_t len = le<std::uint16_t>(&list[i + 4]);
          if (len < 26 || i + len > list.size()) return Err(invalid_record(r.byte_position));
          const std::uint64_t ref = le<std::uint64_t>(&list[i + 16]) & kRecordNumberMask;
          // The base is being walked already, and a record read twice would add its runs twice, so
          // each other record is noted once.
          if (ref != r.number && listed.insert(ref).second) extensions.push_back(ref);
          i += len;
        }
        return Ok();
      }
      // A null name accepts any name; a pointer to an empty string accepts only unnamed
      // attributes.
      if (t == type && (name == nullptr || a.name == *name)) found.push_back(std::move(a));
      return Ok();
    });
  };
  if (auto s = collect(**base, true); !s) return Err(s.error());
  for (std::uint64_t ext : extensions) {
    auto r = read_record(ext);
    if (!r) return Err(r.error());
    // The extension must name this record as its base. One since given to another file would
    // otherwise lend that file's runs to this one.
    if (!*r || ((*r)->base_reference & kRecordNumberMask) != number) {
      return Err("stream data at offset 0 is missing: the record holding its extent was not found");
    }
    if (auto s = collect(**r, false); !s) return Err(s.error());
  }
  // Puts the pieces of a stream in the order of their clusters, so that their runs can be joined
  // end to end. Resident attributes all have 0 here, and std::sort promises no order among equals,
  // so file names may come in any order.
  std::sort(found.begin(), found.end(),
            [](const Attribute& a, const Attribute& b) { return a.lowest_vcn < b.lowest_vcn; });
  return found;
}

Result<std::vector<FileName>> NtfsVolume::file_names(const FileRecord& base) {
  // Most of the work can end here: the names come from the record in hand, without another read of
  // the disk.
  auto own = record_file_names(base);
  if (!own) return Err(own.error());
  // Only a record with an attribute list can have names elsewhere.
  bool has_list = false;
  (void)for_each_attribute(base, [&](std::size_t at, std::uint32_t) -> Status<> {
    if (le<std::uint32_t>(&base.bytes[at]) == kAttrAttributeList) has_list = true;
    return Ok();
  });
  if (!has_list) return own;
  // This reads the base again along with its extensions, so the result replaces `own`; adding the
  // two would give the base's names twice.
  auto attrs = attributes(base.number, kAttrFileName, nullptr);
  if (!attrs) return Err(attrs.error());
  std::vector<FileName> names;
  for (const Attribute& a : *attrs) {
    // The same limits as in record_file_names, here against the copied value. A non-resident name
    // has an empty value and is refused too.
    if (!a.resident || a.value.size() < 66 || 66u + 2u * a.value[64] > a.value.size()) {
      return Err(invalid_record(base.number * record_size_));
    }
    FileName n;
    n.parent = le<std::uint64_t>(a.value.data());
    n.name_space = static_cast<NameSpace>(a.value[65] & 3);
    n.name = utf16_at(a.value.data() + 66, a.value[64]);
    names.push_back(std::move(n));
  }
  return names;
}

// An empty name asks for the main, unnamed stream. For a sparse stream the result counts the holes
// as well.
Result<std::uint64_t> NtfsVolume::stream_size(std::uint64_t record, const std::u16string& name) {
  auto attrs = attributes(record, kAttrData, &name);
  if (!attrs) return Err(attrs.error());
  if (attrs->empty()) return Err("no such data stream: " + utf16_to_utf8(name));
  return attrs->front().data_size;
}

Result<std::vector<std::uint8_t>> NtfsVolume::read_stream(std::uint64_t record, const std::u16string& name,
                                                          std::uint64_t offset, std::uint64_t length) {
  auto attrs = attributes(record, kAttrData, &name);
  if (!attrs) return Err(attrs.error());
  if (attrs->empty()) return Err("no such data stream: " + utf16_to_utf8(name));
  const Attribute& first = attrs->front();
  // The stored bytes of such a stream are not its contents, so it is refused before any are read.
  // The flags are taken from the first piece alone.
  if (first.flags & 0x00FF) return Err(std::string("the data stream is compressed"));
  if (first.flags & 0x4000) return Err(std::string("the data stream is encrypted"));
  if (first.resident) {
    // A start past the end gives an empty result, as in read_runs, so callers need not know
    // whether a stream is resident.
    if (offset >= first.value.size()) return std::vector<std::uint8_t>{};
    const auto end = std::min<std::uint64_t>(first.value.size(), offset + length);
    return std::vector<std::uint8_t>(first.value.begin() + static_cast<std::ptrdiff_t>(offset),
                                     first.value.begin() + static_cast<std::ptrdiff_t>(end));
  }
  std::vector<DataRun> runs;
  // read_runs finds a byte by adding up run lengths from the start of the stream, so the pieces
  // must be joined in the order attributes gives them.
  for (const Attribute& a : *attrs) runs.insert(runs.end(), a.runs.begin(), a.runs.end());
  return read_runs(runs, offset, length, first.data_size);
}

Result<std::uint64_t> NtfsVolume::next_stored_offset(std::uint64_t record, const std::u16string& name,
                                                     std::uint64_t offset) {
  auto attrs = attributes(record, kAttrData, &name);
  if (!attrs) return Err(attrs.error());
  if (attrs->empty()) return Err("no such data stream: " + utf16_to_utf8(name));
  const std::uint64_t size = attrs->front().data_size;
  // A resident stream has no holes, and an offset at or past the end has nothing after it; both
  // come back unchanged.
  if (attrs->front().resident || offset >= size) return offset;
  std::uint64_t vcn_byte = 0;
  for (const Attribute& a : *attrs) {
    for (const DataRun& run : a.runs) {
      const std::uint64_t end = saturating_add(vcn_byte, saturating_mul(run.clusters, cluster_size_));
      // With 4096-byte clusters, a hole of 10 clusters and then 5 stored ones, offset 5000 gives
      // 40960, while 50000 lies in stored data and comes back as it is. The minimum keeps a run
      // that starts past the stream's size from giving a larger offset.
      if (run.lcn && end > offset) return std::min(size, std::max(offset, vcn_byte));
      vcn_byte = end;
    }
  }
  // Only holes follow, so the caller can take the rest of the stream as zeros.
  return size;
}

// Looks through the entries in the index root, then those of each index block in stored order,
// without descending the tree, so it needs no knowledge of how names are sorted. Names are
// compared unit by unit, with case. An empty result means the name was not found; an error means
// the index could not be read.
Result<std::optional<std::uint64_t>> NtfsVolume::find_in_folder(std::uint64_t folder, const std::u16string& name) {
  const std::u16string i30 = u"$I30";
  std::optional<std::uint64_t> hit;
  // Index entries run from `begin` to `end` of `b`; each key is a $FILE_NAME value.
  const auto scan = [&](const std::vector<std::uint8_t>& b, std::size_t begin, std::size_t end) -> Status<> {
    std::size_t at = begin;
    while (at + 16 <= end) {
      const std::uint16_t len = le<std::uint16_t>(&b[at + 8]);
      const std::uint16_t key_len = le<std::uint16_t>(&b[at + 10]);
      const std::uint16_t flags = le<std::uint16_t>(&b[at + 12]);
      if (len < 16 || at + len > end) return Err(invalid_record(folder * record_size_));
      // The entry with this flag closes its node and holds no name, so it is tested before the key
      // is looked at.
      if (flags & 2) return Ok();
      // A key that is too short or does not fit its entry is passed over, while a bad entry length
      // fails above, as the next entry could not be found from it.
      if (key_len >= 66 && 16u + key_len <= len) {
        const std::uint8_t* k = &b[at + 16];
        if (66u + 2u * k[64] <= key_len && utf16_at(k + 66, k[64]) == name) {
          // The sequence number in the upper bits is masked off, leaving a number that read_record
          // takes.
          hit = le<std::uint64_t>(&b[at]) & kRecordNumberMask;
          return Ok();
        }
      }
      at += len;
    }
    return Ok();
  };
  auto root = attributes(folder, kAttrIndexRoot, &i30);
  if (!root) return Err(root.error());
  if (root->empty()) return Err(std::string("missing required MFT attribute: $INDEX_ROOT"));
  const auto& rv = root->front().value;
  if (rv.size() < 32) return Err(invalid_record(folder * record_size_));
  const std::uint32_t eo = le<std::uint32_t>(&rv[16]);
  const std::uint32_t il = le<std::uint32_t>(&rv[20]);
  // Both numbers count from byte 16 of the value: with eo 16 and il 200 the entries run from byte
  // 32 to 216.
  if (16ull + il > rv.size() || eo > il) return Err(invalid_record(folder * record_size_));
  if (auto s = scan(rv, 16 + eo, 16 + il); !s) return Err(s.error());
  if (hit) return hit;
  auto alloc = attributes(folder, kAttrIndexAllocation, &i30);
  if (!alloc) return Err(alloc.error());
  // A small folder keeps its whole index in the root, so the lack of index blocks means not found
  // rather than damaged.
  if (alloc->empty()) return hit;
  std::vector<DataRun> runs;
  for (const Attribute& a : *alloc) runs.insert(runs.end(), a.runs.begin(), a.runs.end());
  const std::uint64_t size = alloc->front().data_size;
  if (auto s = check_extent(runs, size, kMaxFolderIndexBytes, "a folder index"); !s) return Err(s.error());
  // Stops at the first match. A rest shorter than a whole block is not read, so each buffer below
  // has its full size and the header fields lie inside it.
  for (std::uint64_t off = 0; off + index_block_size_ <= size && !hit; off += index_block_size_) {
    auto block = read_runs(runs, off, index_block_size_, size);
    if (!block) return Err(block.error());
    if (std::memcmp(block->data(), "INDX", 4) != 0) continue;  // an unused block
    // Entries may lie across the last two bytes of a stride, so the fixups come before the scan.
    if (!apply_fixups(*block, sector_size_)) return Err(invalid_record(off));
    const std::uint32_t beo = le<std::uint32_t>(&(*block)[24]);
    const std::uint32_t bil = le<std::uint32_t>(&(*block)[28]);
    // In a block the two numbers count from byte 24, not from byte 16 as in the root.
    if (24ull + bil > block->size() || beo > bil) return Err(invalid_record(off));
    if (auto s = scan(*block, 24 + beo, 24 + bil); !s) return Err(s.error());
  }
  return hit;
}

Result<std::uint16_t> NtfsVolume::volume_flags() {
  auto info = attributes(3, kAttrVolumeInformation, nullptr);
  if (!info) return Err(info.error());
  // The flags are bytes 10 and 11 of the value, hence at least 12 bytes. A non-resident attribute
  // has an empty value and is reported as missing too.
  if (info->empty() || info->front().value.size() < 12) {
    return Err(std::string("missing required MFT attribute: $VOLUME_INFORMATION"));
  }
  return le<std::uint16_t>(info->front().value.data() + 10);
}

}  // namespace torvel::ntfs
