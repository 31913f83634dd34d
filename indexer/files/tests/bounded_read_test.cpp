/*
 * Runs the bounded file reads against real files in a scratch folder: head reads under a disk
 * permit, range reads, exact reads on an open descriptor, and the check that refuses what is not a
 * regular file. The fixture places the folder on limited disk 5, so a test can ask the registry
 * afterwards whether the permit was given back. Where a reader could hang on a FIFO, the call runs
 * under a guard that turns the hang into a failure.
 */
#include "indexer/files/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "indexer/io_budget/tests/fake_disk_classifier.h"
#include "indexer/files/tests/fifo_guard.h"
#include "indexer/files/tests/temp_dir.h"

namespace torvel {
namespace {

using testing::patterned;
using testing::TempDir;
using testing::write_bytes;

class BoundedRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every file of this test lies on limited disk 5, so the permit is really taken and released.
    classifier->add_volume(dir.path().string(), "8:0", 5);
  }
  TempDir dir;
  std::shared_ptr<testing::FakeDiskClassifier> classifier = std::make_shared<testing::FakeDiskClassifier>();
  // Declared after the classifier because members are initialised in declaration order and this
  // one is built from it.
  DiskRegistry registry{classifier};
};

TEST_F(BoundedRead, HeadIsAtMost128KiB) {
  // Empty, small, then one below, at and one above the limit: 131073 bytes must give 131072.
  const std::size_t sizes[] = {0, 10, 131071, 131072, 131073, 400000};
  for (std::size_t size : sizes) {
    auto path = dir / ("f" + std::to_string(size));
    auto bytes = patterned(size);
    write_bytes(path, bytes);
    auto head = read_file_limited(path, registry);
    ASSERT_TRUE(head) << size << ": " << head.error().text();
    std::size_t expected = std::min<std::size_t>(size, kFileHeadLimit);
    ASSERT_EQ(head->size(), expected) << size;
    EXPECT_TRUE(std::equal(head->begin(), head->end(), bytes.begin())) << size;
    // Checked in every round, so a permit kept by one read shows at the size that kept it.
    EXPECT_FALSE(registry.limiter_state(5)->held);
  }
}

TEST_F(BoundedRead, HugeSparseFileCostsOnlyTheHead) {
  auto path = dir / "huge.mp4";
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // The shift is done in off_t, since 6 << 30 does not fit a 32-bit int.
  ASSERT_EQ(::ftruncate(fd, off_t{6} << 30), 0);  // 6 GiB, no blocks written
  ::close(fd);
  auto head = read_file_limited(path, registry);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->size(), kFileHeadLimit);

  auto tail = read_file_range(path, (std::uint64_t{6} << 30) - 100, 1 << 20, IoClass::Background);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->size(), 100u);  // cut at the end of the file, not allocated at 1 MiB
}

TEST_F(BoundedRead, MissingFileGivesNotFoundAndFreesThePermit) {
  auto head = read_file_limited(dir / "vanished.jpg", registry);
  ASSERT_FALSE(head);
  EXPECT_TRUE(head.error().is_not_found());
  EXPECT_EQ(head.error().kind, IoErrorKind::Os);
  EXPECT_FALSE(head.error().text().empty());
  // Asserted first because the next line dereferences the state.
  ASSERT_TRUE(registry.limiter_state(5));
  EXPECT_FALSE(registry.limiter_state(5)->held);
}

TEST_F(BoundedRead, RangeReadsStopAtTheEnd) {
  auto path = dir / "r.bin";
  auto bytes = patterned(1000);
  write_bytes(path, bytes);
  struct Case {
    std::uint64_t offset;
    std::size_t max;
    std::size_t expected;
  };
  // Reading at or past the end is an empty success, not an error. From 990, only 10 of the 100
  // bytes asked for remain. UINT64_MAX - 3 plus 10 wraps round to 6, so an end computed by plain
  // addition would look as if it lay inside the file.
  const Case cases[] = {{0, 10, 10},   {990, 100, 10},          {1000, 10, 0},
                        {5000, 10, 0}, {UINT64_MAX - 3, 10, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    auto got = read_file_range(path, c.offset, c.max, IoClass::Interactive);
    ASSERT_TRUE(got) << c.offset;
    ASSERT_EQ(got->size(), c.expected) << c.offset;
    // With nothing expected there is no first byte to compare, and offsets such as 1000 lie
    // outside `bytes` too.
    if (c.expected) {
      EXPECT_EQ((*got)[0], bytes[c.offset]);
    }
  }
}

TEST_F(BoundedRead, ExactReadReportsEarlyEnd) {
  auto path = dir / "short.bin";
  write_bytes(path, patterned(100));
  auto file = ReadOnlyFile::open(path);
  ASSERT_TRUE(file);
  std::vector<std::uint8_t> buf(64);
  // 36 + 64 is exactly 100, the last offset at which the buffer can be filled; 37 needs one byte
  // more than the file has.
  EXPECT_TRUE(file->read_exact_at(36, buf));
  auto r = file->read_exact_at(37, buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::UnexpectedEof);
}

// A FIFO or a device named like a photo is refused at once by every checked open; none blocks.
TEST_F(BoundedRead, FifosAndDevicesAreRefusedWithoutBlocking) {
  const auto fifo = dir / "pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/null")}) {
    SCOPED_TRACE(path.string());
    Status<IoError> checked;
    // Starts out as a success, so the failure asserted below can only come from the call.
    Result<std::vector<std::uint8_t>, IoError> head = std::vector<std::uint8_t>();
    // The lambda writes these locals on another thread; the guard joins it before returning, so
    // reading them afterwards is no race.
    EXPECT_TRUE(testing::returns_without_blocking(fifo, [&] {
      checked = check_regular_file(path);
      head = read_file_limited(path, registry);
    }));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text(), kNotRegularFileText);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().text(), kNotRegularFileText);
  }
  write_bytes(dir / "a.jpg", patterned(10));
  EXPECT_TRUE(check_regular_file(dir / "a.jpg"));
}

TEST_F(BoundedRead, NonBlockingStaysOnlyWhenAskedFor) {
  const auto path = dir / "a.jpg";
  write_bytes(path, patterned(10));
  struct Case {
    int extra_flags;
    bool non_blocking;
  };
  // O_NOFOLLOW shows that the outcome hangs on the O_NONBLOCK bit itself, not on whether extra
  // flags were passed.
  for (const Case c : {Case{0, false}, Case{O_NOFOLLOW, false}, Case{O_NONBLOCK, true}}) {
    auto file = ReadOnlyFile::open(path, nullptr, c.extra_flags);
    ASSERT_TRUE(file) << c.extra_flags;
    EXPECT_EQ((::fcntl(file->fd(), F_GETFL) & O_NONBLOCK) != 0, c.non_blocking) << c.extra_flags;
  }
}

// The descriptor's name keeps reaching the file that was checked after a FIFO took its place.
TEST_F(BoundedRead, DescriptorPathNamesTheCheckedFile) {
  const auto path = dir / "a.cr2";
  write_bytes(path, patterned(300));
  auto file = ReadOnlyFile::open(path);
  ASSERT_TRUE(file);
  // Removing the name leaves the file alive as long as the descriptor is open, so the open has to
  // come first.
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  Result<std::vector<std::uint8_t>, IoError> bytes = std::vector<std::uint8_t>();
  EXPECT_TRUE(testing::returns_without_blocking(
      path, [&] { bytes = read_file_range(descriptor_path(*file), 0, 1000, IoClass::Interactive); }));
  ASSERT_TRUE(bytes) << bytes.error().text();
  EXPECT_EQ(*bytes, patterned(300));
}

}  // namespace
}  // namespace torvel
