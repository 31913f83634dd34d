/*
 * Pins down which bytes of a file enter the duplicate fingerprint, which stamp comes with it, and
 * when the disk's limiter is released. The Fingerprint tests write real files into a temporary
 * directory, read them through a registry over a fake classifier, and compare the hash with
 * SipHash-1-3 of a stream assembled by hand. The hook passed to a read runs once the content is
 * in, so a test can inspect the limiter there or alter the file before the closing check by path.
 * The FileStamp tests cover the comparison that this check needs.
 */
#include "indexer/hashing/duplicate_fingerprint.h"

#include <sys/stat.h>
#include <fcntl.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "indexer/hashing/siphash.h"
#include "indexer/io_budget/tests/fake_disk_classifier.h"
#include "indexer/files/tests/temp_dir.h"

namespace torvel {
namespace {

using testing::patterned;
using testing::TempDir;
using testing::write_bytes;

class Fingerprint : public ::testing::Test {
 protected:
  // The 9 is the number by which the tests later ask for limiter_state(9), so the two must stay
  // equal.
  void SetUp() override { classifier->add_volume(dir.path().string(), "8:16", 9); }

  Result<DuplicateFingerprint, IoError> read(const std::filesystem::path& path,
                                             const std::function<void()>& hook = nullptr) {
    return read_duplicate_fingerprint(path, registry, hook);
  }
  // Each call rewrites the same h.bin, so two results can differ only through the content, not the
  // path. A failed read marks the test as failed and yields 0, which lets the remaining checks
  // run.
  std::uint64_t hash_of(const std::vector<std::uint8_t>& bytes) {
    auto path = dir / "h.bin";
    write_bytes(path, bytes);
    auto fp = read(path);
    EXPECT_TRUE(fp) << fp.error().text();
    return fp ? fp->hash : 0;
  }

  TempDir dir;
  std::shared_ptr<testing::FakeDiskClassifier> classifier = std::make_shared<testing::FakeDiskClassifier>();
  // Must stay below classifier: members are initialised in declaration order, and this one is
  // built from it.
  DiskRegistry registry{classifier};
};

// Low byte first, as write_u64_le feeds the hasher: 131073 (0x20001) becomes 01 00 02 00 00 00 00
// 00.
std::vector<std::uint8_t> le64(std::uint64_t v) {
  std::vector<std::uint8_t> out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

TEST_F(Fingerprint, HashesSizeHeadAndTailAsSpecified) {
  // Empty: two zero lengths and nothing else.
  EXPECT_EQ(hash_of({}), siphash13(std::vector<std::uint8_t>(16, 0)));

  // Up to 128 KiB: size, length, the whole content, no tail.
  for (std::size_t size : {std::size_t{5}, std::size_t{131072}}) {
    auto content = patterned(size);
    // The same number goes in twice: first as the file's size, then as the length of the sample,
    // which here is the whole content.
    std::vector<std::uint8_t> stream = le64(size);
    auto len = le64(size);
    stream.insert(stream.end(), len.begin(), len.end());
    stream.insert(stream.end(), content.begin(), content.end());
    EXPECT_EQ(hash_of(content), siphash13(stream)) << size;
  }

  // 131073 bytes: bytes 0..65535 and 65537..131072; byte 65536 is not part of it.
  auto content = patterned(131073);
  std::vector<std::uint8_t> stream = le64(131073);
  auto len = le64(65536);
  stream.insert(stream.end(), len.begin(), len.end());
  stream.insert(stream.end(), content.begin(), content.begin() + 65536);
  // The tail carries its own length, also 65536, so the stream is 8 + 8 + 65536 + 8 + 65536 =
  // 131096 bytes.
  stream.insert(stream.end(), len.begin(), len.end());
  stream.insert(stream.end(), content.begin() + 65537, content.end());
  const std::uint64_t h = hash_of(content);
  EXPECT_EQ(h, siphash13(stream));
  auto middle_changed = content;
  // Flips the one byte that lies between the two samples; the flip at 65537 below hits the first
  // byte of the tail instead.
  middle_changed[65536] ^= 0xFF;
  EXPECT_EQ(hash_of(middle_changed), h);
  auto tail_changed = content;
  tail_changed[65537] ^= 0xFF;
  EXPECT_NE(hash_of(tail_changed), h);
}

TEST_F(Fingerprint, EqualSamplesOfDifferentSizesDiffer) {
  auto a = patterned(300000);
  auto b = patterned(300001);
  // Make b's last 64 KiB equal to a's; the heads already agree.
  std::copy(a.end() - 65536, a.end(), b.end() - 65536);
  // Heads, tails and sample lengths are now equal, so only the leading size, 300000 against
  // 300001, separates the hashes.
  EXPECT_NE(hash_of(a), hash_of(b));

  auto empty1 = dir / "e1", empty2 = dir / "e2";
  write_bytes(empty1, {});
  write_bytes(empty2, {});
  EXPECT_EQ(read(empty1)->hash, read(empty2)->hash);
}

TEST_F(Fingerprint, StampIsTheOneBeforeReading) {
  auto path = dir / "s.jpg";
  write_bytes(path, patterned(1000));
  auto fp = read(path);
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->stamp, *read_path_stamp(path));
  EXPECT_EQ(fp->stamp.size, 1000u);
  EXPECT_FALSE(registry.limiter_state(9)->held);
}

TEST_F(Fingerprint, DiskIsFreeAgainOnceTheContentIsRead) {
  auto path = dir / "p.jpg";
  write_bytes(path, patterned(200000));
  // Starts empty so that a hook that never ran also fails the comparison with false below.
  std::optional<bool> held_after_read;
  auto fp = read(path, [&] { held_after_read = registry.limiter_state(9)->held; });
  ASSERT_TRUE(fp);
  EXPECT_EQ(held_after_read, false);

  // A route looked up once reads the same fingerprint.
  const IoRoute route = registry.route({dir.path()});
  EXPECT_TRUE(route.limited());
  auto by_route = read_duplicate_fingerprint(path, route);
  ASSERT_TRUE(by_route);
  EXPECT_EQ(*by_route, *fp);
}

TEST_F(Fingerprint, FileChangedDuringTheReadFails) {
  auto path = dir / "c.jpg";
  auto other = dir / "other.jpg";
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"appended on the open handle",
       [&] {
         // Grows the same inode from 200000 to 200001 bytes, so the size gives the change away.
         FILE* f = std::fopen(path.c_str(), "ab");
         std::fputc('x', f);
         std::fclose(f);
       }},
      {"renamed over by a file of the same size and time",
       [&] {
         write_bytes(other, patterned(200000));
         struct stat st {};
         ::stat(path.c_str(), &st);
         // Access time comes first, then modification time, as utimensat expects. With size and
         // time copied, only the file's identity still differs.
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, other.c_str(), times, 0);
         // The reader's open handle keeps pointing at the replaced file, so this change shows only
         // when the path is looked up again.
         std::filesystem::rename(other, path);
       }},
  };
  for (const Case& c : cases) {
    // Rewritten for each case, because the previous one left the file changed.
    write_bytes(path, patterned(200000));
    auto fp = read(path, c.change);
    ASSERT_FALSE(fp) << c.what;
    EXPECT_EQ(fp.error().kind, IoErrorKind::Other) << c.what;
    EXPECT_EQ(fp.error().text(), kFileChangedWhileFingerprintingText) << c.what;
    EXPECT_FALSE(registry.limiter_state(9)->held) << c.what;
  }
}

TEST_F(Fingerprint, MissingAndRemovedFilesGiveTheSystemError) {
  auto missing = read(dir / "nothing.jpg");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());

  auto path = dir / "gone.jpg";
  write_bytes(path, patterned(10));
  // Removing the name does not disturb a handle that is already open, so the content is read in
  // full before the error arises.
  auto removed = read(path, [&] { std::filesystem::remove(path); });
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().is_not_found());  // the third stamp, by path
  EXPECT_FALSE(registry.limiter_state(9)->held);
}

TEST(FileStamp, EqualityTreatsAbsentFieldsAlike) {
  FileStamp base;
  base.size = 10;
  base.modified = 5;
  base.identity = FileIdentity{1, 2};
  // Each variant departs from base in one field, so an inequality below can come from that field
  // alone.
  FileStamp no_time = base;
  no_time.modified.reset();
  FileStamp no_identity = base;
  no_identity.identity.reset();
  FileStamp other_inode = base;
  other_inode.identity = FileIdentity{1, 3};
  FileStamp other_size = base;
  other_size.size = 11;

  EXPECT_EQ(base, base);
  EXPECT_EQ(no_time, no_time);
  EXPECT_EQ(no_identity, no_identity);
  EXPECT_NE(base, no_time);
  EXPECT_NE(base, no_identity);
  EXPECT_NE(base, other_inode);
  EXPECT_NE(base, other_size);
}

TEST(FileStamp, FileWrittenBefore1970HasNoTime) {
  TempDir dir;
  auto path = dir / "old.jpg";
  write_bytes(path, patterned(3));
  // 3653 days before the epoch, three of them leap days: 3653 * 86400 = 315619200 seconds.
  struct timespec times[2] = {{-315619200, 0}, {-315619200, 0}};  // 1960-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  auto a = read_path_stamp(path);
  auto b = read_path_stamp(path);
  ASSERT_TRUE(a);
  // A time before the epoch is reported as absent, not as a negative number; the two stamps still
  // compare equal because absent matches absent.
  EXPECT_FALSE(a->modified);
  EXPECT_TRUE(a->identity);
  EXPECT_EQ(*a, *b);
}

}  // namespace
}  // namespace torvel
