#include "indexer/scan_store/duplicate_verify.h"

#include <sys/stat.h>

#include "indexer/io_budget/tests/fake_disk_classifier.h"
#include "indexer/scan_store/tests/store_fixture.h"

namespace torvel {
namespace {

using testing::stamp_of;
using testing::StoreTest;
using testing::write_file;

class VerifyBytes : public StoreTest {
 protected:
  Result<bool, IoError> verify(const std::function<void()>& after_pass = {}) {
    return verify_duplicate_bytes(a, sa, b, sb, cancel, registry, after_pass);
  }
  void make(const std::string& bytes_a, const std::string& bytes_b) {
    write_file(a, bytes_a);
    write_file(b, bytes_b);
    sa = stamp_of(a);
    sb = stamp_of(b);
  }
  void SetUp() override {
    StoreTest::SetUp();
    a = media / "a.jpg";
    b = media / "b.jpg";
  }
  std::filesystem::path a, b;
  FileStamp sa, sb;
  std::shared_ptr<testing::FakeDiskClassifier> classifier = std::make_shared<testing::FakeDiskClassifier>();
  DiskRegistry registry{classifier};
};

TEST_F(VerifyBytes, Verdicts) {
  const std::string big(kDuplicateCompareChunk + 10, 'x');
  std::string big_tail = big;
  big_tail.back() = 'y';
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"", "", true}, {"abc", "abc", true}, {"abc", "abd", false}, {big, big, true}, {big, big_tail, false}};
  for (const Case& c : cases) {
    make(c.a, c.b);
    auto got = verify();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.same) << c.a.size();
  }
  make("same", "same");
  b = a;
  sb = sa;
  EXPECT_EQ(verify().value_or(false), true);
}

TEST_F(VerifyBytes, UnequalSizesNeedNoFileEvenWhenCancelled) {
  a = media / "missing-a";
  b = media / "missing-b";
  sa.size = 1;
  sb.size = 2;
  cancel = true;
  auto got = verify();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

TEST_F(VerifyBytes, ChangedFilesGiveErrorsNotVerdicts) {
  // Appended to after the fingerprint: the size still equals b's expected size, the stamp does not.
  make("abc", "abc");
  write_file(a, "abcd");
  auto before = verify();
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().text(), kChangedBeforeVerifyText);

  // Rewritten in place during the comparison.
  const std::string big(kDuplicateCompareChunk + 10, 'x');
  make(big, big);
  auto during = verify([&] {
    std::ofstream out(a, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(0);
    out << 'x';
    out.close();
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ::utimensat(AT_FDCWD, a.c_str(), times, 0);
  });
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().text(), kChangedWhileVerifyText);

  // Grown during the comparison with the same bytes as b: what lies past the stamped size is never
  // compared, and the grown file is refused, not found different.
  make(big, big);
  auto grown = verify(
      [&] { std::ofstream(a, std::ios::binary | std::ios::app) << std::string(kDuplicateCompareChunk, 'x'); });
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().text(), kChangedWhileVerifyText);

  // Path b renamed over by a copy with the same bytes and time: the fresh look-up sees another file.
  make(big, big);
  auto replaced = verify([&] {
    const auto copy = media / "copy.jpg";
    write_file(copy, big);
    struct stat st {};
    ::stat(b.c_str(), &st);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, copy.c_str(), times, 0);
    std::filesystem::rename(copy, b);
  });
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().text(), kChangedWhileVerifyText);
}

TEST_F(VerifyBytes, CancelStopsAtThePassAfterTheStampChecks) {
  make("abc", "abc");
  cancel = true;
  auto got = verify();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, IoErrorKind::Interrupted);
  EXPECT_EQ(got.error().text(), kComparisonCancelledText);
  // The stamps are checked first.
  write_file(a, "abcd");
  EXPECT_EQ(verify().error().text(), kChangedBeforeVerifyText);
}

TEST_F(VerifyBytes, PermitsAreFreeBetweenPassesAndAfterwards) {
  classifier->add_volume(media.string(), "8:0", 3);
  const std::string big(kDuplicateCompareChunk + 10, 'x');
  make(big, big);
  bool held_between = true;
  auto got = verify([&] { held_between = registry.limiter_state(3)->held; });
  ASSERT_TRUE(got && *got);
  EXPECT_FALSE(held_between);
  EXPECT_FALSE(registry.limiter_state(3)->held);
}

}  // namespace
}  // namespace torvel
