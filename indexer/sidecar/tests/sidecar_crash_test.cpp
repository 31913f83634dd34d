// Crash safety of sidecar replacement: a process killed at any moment while it rewrites sidecars
// leaves each sidecar as one complete document it wrote, never a truncated or mixed one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "indexer/sidecar/annotation_operations.h"
#include "indexer/sidecar/annotation_writers.h"
#include "indexer/sidecar/sidecar_format.h"
#include "indexer/sidecar/tests/catalogue_fixture.h"
#include "indexer/sidecar/tests/kill_support.h"
#include "indexer/sidecar/tests/sidecar_test_support.h"

namespace torvel {
namespace {

using testing::kill_after_reports;
using testing::read_file;
using testing::sidecar_of;

// The long tag list makes each write big enough that kills land inside writes too.
constexpr int kTagCount = 3000;

void fill_folder(const std::string& folder) {
  nlohmann::json doc = {{"files", {{"a.jpg", {{"rating", 1}, {"tags", nlohmann::json::array()}}}}},
                        {"version", 1}};
  for (int i = 0; i < kTagCount; ++i) doc["files"]["a.jpg"]["tags"].push_back("tag" + std::to_string(i));
  testing::write_file(sidecar_of(folder), serialize_sidecar(doc).value());
}

// Rewrites the folders' sidecars forever, reporting one byte per finished write.
[[noreturn]] void rewrite_forever(const std::vector<std::string>& folders, int report_fd) {
  for (std::uint8_t round = 0;; ++round) {
    for (const std::string& folder : folders) {
      const std::vector<std::pair<std::string, std::uint8_t>> pairs{
          {"a.jpg", static_cast<std::uint8_t>(1 + round % 5)}};
      (void)write_sidecar_rating(folder, pairs);
      const char byte = 1;
      if (::write(report_fd, &byte, 1) != 1) ::_exit(1);
    }
  }
}

TEST(SidecarCrashSafety, KilledWriterLeavesOnlyCompleteDocuments) {
  testing::TempFolder temp;
  const std::vector<std::string> folders{temp.sub("one"), temp.sub("two"), temp.sub("three")};
  for (const auto& folder : folders) fill_folder(folder);

  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    // Kill after a random number of finished writes: the child is then somewhere inside the next.
    kill_after_reports([&](int report_fd) { rewrite_forever(folders, report_fd); },
                       std::uniform_int_distribution<int>(1, 12)(random));

    for (const auto& folder : folders) {
      SCOPED_TRACE(folder + " after round " + std::to_string(round));
      const auto bytes = read_file(sidecar_of(folder));
      ASSERT_TRUE(bytes);
      auto doc = parse_sidecar_text(*bytes);
      ASSERT_TRUE(doc) << doc.error();
      EXPECT_EQ(serialize_sidecar(*doc).value(), *bytes);  // complete, in the written form
      const auto& entry = (*doc)["files"]["a.jpg"];
      EXPECT_GE(entry["rating"].get<int>(), 1);
      EXPECT_LE(entry["rating"].get<int>(), 5);
      EXPECT_EQ(entry["tags"].size(), static_cast<std::size_t>(kTagCount));
    }
  }
}

// The catalogue side of a kill: a process killed five times during a burst of ratings, wherever it
// is (before, during or after a sidecar write, inside the catalogue transaction), leaves nothing
// that the next scan does not bring back into agreement.
class AnnotationCrashSafety : public testing::CatalogueTest {};

TEST_F(AnnotationCrashSafety, KilledRatingBurstLeavesNoItemApartAfterARescan) {
  std::vector<std::string> folders;
  std::vector<std::int64_t> ids;
  for (const char* name : {"one", "two", "three"}) {
    folders.push_back(temp.sub(name));
    const std::int64_t folder_id = add_folder(folders.back());
    for (const char* file : {"a.jpg", "b.jpg", "c.jpg"}) ids.push_back(add_media(folder_id, file));
  }

  std::mt19937 random(4242);
  for (int kill = 0; kill < 5; ++kill) {
    kill_after_reports([&](int report_fd) { testing::rate_forever(paths, ids, report_fd); },
                       std::uniform_int_distribution<int>(1, 15)(random));
  }

  rescan_sidecars();
  int apart = 0;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    const auto bytes = read_file(sidecar_of(folders[f]));
    const auto doc = bytes ? parse_sidecar_text(*bytes).value() : nlohmann::json::object();
    for (const char* file : {"a.jpg", "b.jpg", "c.jpg"}) {
      const auto entry =
          doc.contains("files") ? doc["files"].value(file, nlohmann::json::object()) : nlohmann::json::object();
      const std::string in_sidecar = std::to_string(entry.value("rating", 0));
      const std::string in_catalogue = value(
          "SELECT rating FROM media m JOIN folder f ON f.id = m.folder_id "
          "WHERE f.path = '" +
          folders[f] + "' AND m.filename = '" + file + "'");
      if (in_sidecar != in_catalogue) {
        ++apart;
        ADD_FAILURE() << folders[f] << "/" << file << ": sidecar " << in_sidecar << ", catalogue " << in_catalogue;
      }
    }
  }
  EXPECT_EQ(apart, 0);
}

}  // namespace
}  // namespace torvel
