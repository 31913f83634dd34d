// Crafted NTFS images.
#include "platform/ntfs/tests/raw_image.h"

#include <gtest/gtest.h>

#include <fstream>

namespace torvel::testing {

namespace {

// Edits NTFS structures directly in the image file, beneath the reader under test. The constructor
// takes the cluster size and the start of the $MFT from the boot sector; load and store use that
// start to move one record between file and buffer, undoing and redoing its sector fixups. Between
// the two, callers change the buffer through get, put and find, or replace whole attributes with
// append and set_runs, and nothing reaches the image until store. make_folder_loop joins both
// sides: the reader finds the records, RawImage rewires them.
template <class F>
void for_each_fixup(const std::vector<std::uint8_t>& b, F&& f) {
  // The count includes the sequence number itself, so the saved words start at index 1. For a
  // count of 3 the pairs are (510, usa + 2) and (1022, usa + 4).
  const std::size_t usa = RawImage::get(b, 4, 2), count = RawImage::get(b, 6, 2);
  for (std::size_t i = 1; i < count; ++i) f(i * 512 - 2, usa + 2 * i);
}

}  // namespace

// The file's own name and link1 to link999 make 1,000, the number make_folder_loop searches for;
// with fewer it would find no such record and fail.
std::string thousand_names_commands() {
  std::string commands = "dir /b\nfile /b/a.jpg\n";
  for (int n = 1; n < 1000; ++n) commands += "link /b/a.jpg /b/link" + std::to_string(n) + ".jpg\n";
  return commands;
}

// The image must already hold what thousand_names_commands creates. A failed ASSERT only returns
// from this function, so the calling test goes on unless it checks for the failure.
void make_folder_loop(const std::filesystem::path& image) {
  auto volume = ntfs::NtfsVolume::open(image);
  ASSERT_TRUE(volume) << volume.error();
  std::uint64_t a = 0, b = 0;
  // Record numbers below 24 are not visited, which leaves 0 free to mean "not found yet".
  for (std::uint64_t n = 24; n < volume->record_count() && (a == 0 || b == 0); ++n) {
    auto record = volume->read_record(n);
    // A nonzero base reference marks an extension record; the names are wanted from the base
    // record, which gathers them through its attribute list.
    if (!record || !*record || (*record)->base_reference != 0) continue;
    auto names = volume->file_names(**record);
    if (!names || names->empty()) continue;
    if (names->size() >= 1000) a = n;
    if (names->front().name == u"b") b = n;
  }
  ASSERT_NE(a, 0u) << "no record holds 1,000 names";
  ASSERT_NE(b, 0u) << "no folder b";
  RawImage raw(image);
  auto folder = raw.load(a);
  // Just the flags change: the record gets no index, so it is a folder by its header alone.
  RawImage::put(folder, 22, ntfs::kRecordInUse | ntfs::kRecordIsDirectory, 2);
  raw.store(a, folder);
  auto parent = raw.load(b);
  const std::size_t at = RawImage::find(parent, 0x30);
  // The parent reference opens the $FILE_NAME value, whose offset is at +20. It has the sequence
  // number in the top 16 bits and the record number below: sequence 1 and record 64 give
  // 0x0001000000000040.
  RawImage::put(parent, at + RawImage::get(parent, at + 20, 2), (RawImage::get(folder, 16, 2) << 48) | a, 8);
  raw.store(b, parent);
}

// Bytes per sector times sectors per cluster, say 512 * 8 = 4,096; an $MFT at cluster 4 then
// starts at byte 16,384.
RawImage::RawImage(std::filesystem::path path) : path_(std::move(path)) {
  const auto boot = read(0, 512);
  cluster_ = get(boot, 11, 2) * boot[13];
  mft_ = get(boot, 0x30, 8) * cluster_;
}

// The buffer starts zeroed, so bytes past the end of the file come back as zeros.
std::vector<std::uint8_t> RawImage::read(std::uint64_t at, std::size_t size) const {
  std::vector<std::uint8_t> b(size);
  std::ifstream in(path_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(size));
  return b;
}

void RawImage::write(std::uint64_t at, const std::vector<std::uint8_t>& b) {
  // Opening for output alone would truncate the image; with in and out together its other bytes
  // stay.
  std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<std::uint8_t> RawImage::load(std::uint64_t number) const {
  auto b = read(mft_ + number * kRecord, kRecord);
  for_each_fixup(b,
                 [&](std::size_t end, std::size_t saved) { std::swap_ranges(&b[end], &b[end + 2], &b[saved]); });
  return b;
}

// Takes the buffer by value, so the caller's copy keeps its restored sector ends and can be edited
// and stored again.
void RawImage::store(std::uint64_t number, std::vector<std::uint8_t> b) {
  const std::size_t usa = get(b, 4, 2);
  for_each_fixup(b, [&](std::size_t end, std::size_t saved) {
    // The data must be saved before the sequence number overwrites it at the sector's end.
    b[saved] = b[end];
    b[saved + 1] = b[end + 1];
    b[end] = b[usa];
    b[end + 1] = b[usa + 1];
  });
  write(mft_ + number * kRecord, b);
}

// Little-endian, as NTFS stores its fields: bytes 00 02 read as 512.
std::uint64_t RawImage::get(const std::vector<std::uint8_t>& b, std::size_t at, int size) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

void RawImage::put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Walks from the first attribute by each one's stated length, so those lengths must be intact.
// Callers that need the attribute itself compare the type at the returned offset, since a miss
// gives the end marker.
std::size_t RawImage::find(const std::vector<std::uint8_t>& r, std::uint32_t type) {
  std::size_t at = get(r, 20, 2);
  while (get(r, at, 4) != type && get(r, at, 4) != 0xFFFFFFFF) at += get(r, at + 4, 4);
  return at;
}

void RawImage::append(std::vector<std::uint8_t>& r, std::uint32_t type, const std::u16string& name,
                      const std::vector<std::uint8_t>& runs, std::uint64_t size) {
  // Name and runs are each padded to 8 bytes: a name of 4 units puts the runs at 72, and 5 bytes
  // of runs make the attribute 80 long.
  const std::size_t runs_at = (64 + 2 * name.size() + 7) / 8 * 8;
  const std::size_t length = (runs_at + runs.size() + 7) / 8 * 8;
  std::vector<std::uint8_t> a(length, 0);
  put(a, 0, type, 4);
  put(a, 4, length, 4);
  a[8] = 1;
  a[9] = static_cast<std::uint8_t>(name.size());
  put(a, 10, 64, 2);
  put(a, 14, 0x30, 2);
  put(a, 32, runs_at, 2);
  put(a, 40, size, 8);
  put(a, 48, size, 8);
  put(a, 56, size, 8);
  for (std::size_t i = 0; i < name.size(); ++i) put(a, 64 + 2 * i, name[i], 2);
  std::copy(runs.begin(), runs.end(), a.begin() + static_cast<std::ptrdiff_t>(runs_at));
  const std::size_t end = find(r, 0xFFFFFFFF);
  // Checked before the record is touched; the extra 8 bytes are the end marker and the zero word
  // after it.
  ASSERT_LE(end + length + 8, r.size());
  std::copy(a.begin(), a.end(), r.begin() + static_cast<std::ptrdiff_t>(end));
  put(r, end + length, 0xFFFFFFFF, 4);
  put(r, end + length + 4, 0, 4);
  put(r, 24, end + length + 8, 4);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; runs that fail to
// decode give an empty list.
std::vector<ntfs::DataRun> RawImage::runs_of(const std::vector<std::uint8_t>& r, std::uint32_t type) {
  const std::size_t at = find(r, type);
  EXPECT_EQ(get(r, at, 4), type);
  EXPECT_EQ(r[at + 8], 1) << "the attribute is resident";
  const std::size_t mp = get(r, at + 32, 2);
  auto runs = ntfs::decode_data_runs(&r[at + mp], get(r, at + 4, 4) - mp);
  EXPECT_TRUE(runs) << runs.error();
  return runs ? *runs : std::vector<ntfs::DataRun>{};
}

void RawImage::set_runs(std::vector<std::uint8_t>& r, std::uint32_t type, const std::vector<ntfs::DataRun>& runs,
                        std::uint64_t size) {
  const std::size_t at = find(r, type);
  ASSERT_EQ(get(r, at, 4), type);
  ASSERT_EQ(r[at + 8], 1) << "the attribute is resident";
  const std::size_t old_length = get(r, at + 4, 4);
  const std::size_t mp = get(r, at + 32, 2);
  const auto pairs = encode_runs(runs);
  const std::size_t length = (mp + pairs.size() + 7) / 8 * 8;
  // The header and name are kept up to the mapping pairs, and the old pairs are dropped.
  std::vector<std::uint8_t> a(r.begin() + static_cast<std::ptrdiff_t>(at),
                              r.begin() + static_cast<std::ptrdiff_t>(at + mp));
  a.insert(a.end(), pairs.begin(), pairs.end());
  a.resize(length, 0);
  put(a, 4, length, 4);
  std::uint64_t clusters = 0;
  for (const ntfs::DataRun& run : runs) clusters += run.clusters;
  // Runs of 8 and 16 clusters give 23. The runs must hold at least one cluster, or the subtraction
  // wraps.
  put(a, 24, clusters - 1, 8);  // the last cluster number of the stream
  put(a, 40, size, 8);
  put(a, 48, size, 8);
  put(a, 56, size, 8);
  const std::size_t used = get(r, 24, 4);
  std::vector<std::uint8_t> out(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), a.begin(), a.end());
  // The used size takes in the end marker, so the marker moves along with the later attributes.
  out.insert(out.end(), r.begin() + static_cast<std::ptrdiff_t>(at + old_length),
             r.begin() + static_cast<std::ptrdiff_t>(used));
  ASSERT_LE(out.size(), r.size());
  put(out, 24, out.size(), 4);
  out.resize(r.size(), 0);
  r = std::move(out);
}

// Each run is a byte with the size of its length field in the low half and of its offset field in
// the high half, then both fields. 24 clusters at 200 give 21 18 C8 00, the last byte keeping 200
// positive; 8 more at 190 give 11 08 F6, a step of -10.
std::vector<std::uint8_t> RawImage::encode_runs(const std::vector<ntfs::DataRun>& runs) {
  std::vector<std::uint8_t> out;
  std::int64_t lcn = 0;
  for (const ntfs::DataRun& run : runs) {
    std::vector<std::uint8_t> length;
    for (std::uint64_t n = run.clusters; n != 0; n >>= 8) length.push_back(static_cast<std::uint8_t>(n));
    std::vector<std::uint8_t> offset;
    // A sparse run writes no offset and leaves lcn alone, so the next step counts from the last
    // run that has a cluster.
    if (run.lcn) {
      // The shortest two's complement form of the step from the run before.
      std::int64_t delta = *run.lcn - lcn;
      lcn = *run.lcn;
      // Runs at least once: a step of 0 still needs a byte, or the run would read as sparse.
      do {
        offset.push_back(static_cast<std::uint8_t>(delta));
        delta >>= 8;
      } while (!((delta == 0 && !(offset.back() & 0x80)) || (delta == -1 && (offset.back() & 0x80))));
    }
    out.push_back(static_cast<std::uint8_t>(length.size() | (offset.size() << 4)));
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), offset.begin(), offset.end());
  }
  out.push_back(0);
  return out;
}

}  // namespace torvel::testing
