// The sidecar store on a disk that does not play along: a FIFO under the sidecar's name, a folder
// replaced by a link, a document too large to read back, and a second process writing the same
// sidecars.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "indexer/files/bounded_read.h"
#include "indexer/sidecar/annotation_writers.h"
#include "indexer/sidecar/sidecar_format.h"
#include "indexer/sidecar/sidecar_store.h"
#include "indexer/sidecar/tests/sidecar_test_support.h"

namespace torvel {
namespace {

using testing::read_file;
using testing::sidecar_of;
using testing::write_file;

using SidecarHostileDisk = testing::EnglishLocale;

const std::vector<std::string> kOneName{"a.jpg"};

// Neither a read nor an update may wait for a writer that never comes; both refuse the FIFO and
// leave it in place.
TEST_F(SidecarHostileDisk, FifoSidecarIsRefusedWithoutBlocking) {
  const std::string folder = temp.sub("f");
  ASSERT_EQ(::mkfifo(sidecar_of(folder).c_str(), 0644), 0);

  auto read = read_sidecar_bytes(sidecar_of(folder));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), kNotRegularFileText);
  EXPECT_FALSE(write_sidecar_star(folder, kOneName, true));
  EXPECT_FALSE(sidecar_mtime_ms(folder));

  struct stat st {};
  ASSERT_EQ(::lstat(sidecar_of(folder).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A catalogued folder moved away and replaced by a link to a folder outside the library: nothing is
// written into the link's target, and the moved folder is untouched too.
TEST_F(SidecarHostileDisk, FolderReplacedByALinkIsNotWrittenThrough) {
  const std::string photos = temp.sub("photos"), outside = temp.sub("outside");
  std::filesystem::rename(photos, photos + ".real");
  std::filesystem::create_directory_symlink(outside, photos);

  auto written = write_sidecar_rating(photos, std::vector<std::pair<std::string, std::uint8_t>>{{"a.jpg", 5}});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, kSidecarFolderIsLinkText);
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_TRUE(std::filesystem::is_empty(photos + ".real"));

  // A trailing separator does not smuggle the link through; the real folder still takes writes.
  EXPECT_FALSE(write_sidecar_star(photos + "/", kOneName, true));
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  ASSERT_TRUE(write_sidecar_star(photos + ".real", kOneName, true));
  EXPECT_TRUE(read_file(sidecar_of(photos + ".real")));
}

// A document whose written form exceeds what every reader accepts is refused, and the sidecar keeps
// its earlier, readable content.
TEST_F(SidecarHostileDisk, SidecarTooLargeToReadBackIsNotWritten) {
  const std::string folder = temp.sub("f");
  ASSERT_TRUE(write_sidecar_tags(folder, kOneName, "small", true));
  const auto before = read_file(sidecar_of(folder));

  const std::string huge(kMaxSidecarBytes - 100, 't');  // the document around it passes the limit
  auto written = write_sidecar_tags(folder, kOneName, huge, true);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().text.find("larger than"), std::string::npos) << written.error().text;
  EXPECT_EQ(read_file(sidecar_of(folder)), before);
  EXPECT_FALSE(std::filesystem::exists(folder + "/" + kSidecarTempFileName));
  EXPECT_TRUE(read_sidecar_bytes(sidecar_of(folder)));
}

// Two processes adding distinct tags to the same files of the same folders: every add that was
// answered as written is in the sidecar afterwards.
TEST_F(SidecarHostileDisk, TwoProcessesLoseNoAcknowledgedTag) {
  const std::vector<std::string> folders{temp.sub("one"), temp.sub("two")};
  const std::vector<std::string> files{"a.jpg", "b.jpg"};
  constexpr int kAdds = 60;

  std::vector<pid_t> children;
  for (const char* who : {"p", "q"}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failures = 0;
      for (int i = 0; i < kAdds; ++i) {
        for (const std::string& folder : folders) {
          if (!write_sidecar_tags(folder, files, std::string(who) + std::to_string(i), true)) ++failures;
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "an add was refused";
  }

  for (const std::string& folder : folders) {
    auto doc = parse_sidecar_text(read_file(sidecar_of(folder)).value_or(""));
    ASSERT_TRUE(doc) << doc.error();
    for (const std::string& file : files) {
      std::set<std::string> tags;
      for (const auto& tag : (*doc)["files"][file]["tags"]) tags.insert(tag.get<std::string>());
      EXPECT_EQ(tags.size(), 2u * kAdds) << folder << " " << file;
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + kSidecarTempFileName));
  }
}

}  // namespace
}  // namespace torvel
