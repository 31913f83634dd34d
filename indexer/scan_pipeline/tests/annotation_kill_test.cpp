// Annotations killed mid-burst, then a real rescan: whatever a kill interrupted (a sidecar write,
// the catalogue transaction, the step between them), the next scan brings every item's rating in
// the catalogue back to what its folder's sidecar says. Likewise a scan's own sidecar import that
// stops between the annotations and the face snapshots is finished by the next scan.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "indexer/scan_pipeline/run_scan.h"
#include "indexer/scan_pipeline/tests/scan_fixture.h"
#include "indexer/sidecar/annotation_operations.h"
#include "indexer/sidecar/tests/kill_support.h"
#include "indexer/sidecar/sidecar_format.h"
#include "indexer/sidecar/sidecar_records.h"
#include "indexer/sidecar/sidecar_store.h"

namespace torvel {
namespace {

using namespace torvel::testing;

// Runs whole scans on a scratch library and compares the sidecar files on disk with what SQL reads
// from the catalogue. The first test scans nine photos, lets a rating burst be killed five times,
// scans again and checks each file's rating on both sides. The second writes a sidecar by hand and
// swaps the face import service: first one that fails, then one that records what it is given.
// Both depend on the order of scans, since each later scan starts from the state the earlier one
// left on disk and in the database.
TEST(AnnotationKills, FiveKillsDuringARatingBurstLeaveNoItemApartAfterARescan) {
  ScratchDir dir;
  const fs::path root = dir.path() / "root";
  const LibraryPaths lib = library_paths(dir.path() / "lib");
  fs::create_directories(dir.path() / "lib");
  const std::vector<std::string> folders{"one", "two", "three"};
  const std::vector<std::string> files{"a.jpg", "b.jpg", "c.jpg"};
  for (const auto& folder : folders) {
    for (const auto& file : files)
      write_file(root / folder / file, exif_jpeg(16, 12, "2024:01:02 03:04:05", "Cam", 1, false));
  }
  ScanRig rig;
  const auto scan = [&] {
    return run_scan(lib, root, std::nullopt, false, std::nullopt, rig.control, rig.callback, {});
  };
  // The burst rates items by catalogue id, so the files must be in the catalogue first; three
  // folders of three files give the nine ids checked below.
  ASSERT_TRUE(scan());
  std::vector<std::int64_t> ids;
  for (const auto& row : query_rows(lib.library_db, "SELECT id FROM media ORDER BY id"))
    ids.push_back(std::stoll(row));
  ASSERT_EQ(ids.size(), 9u);

  // The fixed seed repeats the same five kill points on each run with the same standard library,
  // so a failure can be reproduced.
  std::mt19937 random(4242);
  for (int kill = 0; kill < 5; ++kill) {
    // Each round draws a count from 1 to 15, so the kills land at different depths of the burst.
    // No scan runs between rounds: the damage of all five is left for the single rescan below.
    kill_after_reports([&](int report_fd) { rate_forever(lib, ids, report_fd); },
                       std::uniform_int_distribution<int>(1, 15)(random));
  }

  ASSERT_TRUE(scan());
  int apart = 0;
  for (const auto& folder : folders) {
    std::ifstream in(root / folder / ".lumora-desk.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A sidecar that cannot be opened reads as empty text and stands for a folder without
    // annotations; text that is present has to parse.
    const nlohmann::json doc = text.empty() ? nlohmann::json::object() : parse_sidecar_text(text).value();
    for (const auto& file : files) {
      const nlohmann::json entry =
          doc.contains("files") ? doc["files"].value(file, nlohmann::json::object()) : nlohmann::json::object();
      // A file without an entry, or an entry without a rating, counts as 0, and the catalogue must
      // then hold 0 as well.
      const std::string in_sidecar = std::to_string(entry.value("rating", 0));
      const auto rows = query_rows(lib.library_db,
                                   "SELECT m.rating FROM media m JOIN folder f ON f.id = m.folder_id "
                                   "WHERE f.path = '" +
                                       (root / folder).string() + "' AND m.filename = '" + file + "'");
      ASSERT_EQ(rows.size(), 1u) << folder << "/" << file;
      // A mismatch is recorded without ending the test, so one run names all the files that
      // differ.
      if (rows.front() != in_sidecar) {
        ++apart;
        ADD_FAILURE() << folder << "/" << file << ": sidecar " << in_sidecar << ", catalogue " << rows.front();
      }
    }
  }
  EXPECT_EQ(apart, 0);
}

TEST(AnnotationKills, AFaceImportStoppedAfterTheAnnotationsIsTakenOverByTheNextScan) {
  ScratchDir dir;
  const fs::path root = dir.path() / "root";
  const fs::path folder = root / "one";
  const LibraryPaths lib = library_paths(dir.path() / "lib");
  fs::create_directories(dir.path() / "lib");
  write_file(folder / "a.jpg", exif_jpeg(16, 12, "2024:01:02 03:04:05", "Cam", 1, false));
  // A time finer than the catalogue's 100 ns: the snapshot carries the catalogue's form of it, as
  // the face export writes it.
  const struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "a.jpg").c_str(), times, 0), 0);
  FaceRecord alice;
  alice.person_key = "k-alice";
  alice.name = "Alice";
  alice.bbox[2] = alice.bbox[3] = 0.5f;
  alice.embedding = {0.25f, 0.5f};
  // The file's time ends in 123456789 ns; cut to whole 100 ns steps that is 123456700, the value
  // the snapshot has to carry. Size and time are those of the real file.
  const FaceScan scan{static_cast<std::int64_t>(fs::file_size(folder / "a.jpg")), 1700000000123456700, 1, {alice}};
  // The rating and the face snapshot sit in the same entry, so a single import has both steps and
  // the failing service can stop it between them.
  const nlohmann::json sidecar = {{"files", {{"a.jpg", {{"rating", 3}, {"face_scan", face_scan_json(scan)}}}}}};
  std::ofstream(folder / ".lumora-desk.json") << sidecar.dump();

  ScanRig rig;
  std::vector<std::string> names;
  ScanServices failing, storing;
  failing.sidecar_import.import_faces = [](Connection&, const FaceImportItem&) -> Status<std::string> {
    return Err("face store failed");
  };
  // names collects over all scans that use this service, which is why it is cleared before the
  // last one.
  storing.sidecar_import.import_faces = [&](Connection&, const FaceImportItem& item) -> Status<std::string> {
    EXPECT_EQ(item.mtime_ns, scan.mtime_ns);
    for (const FaceRecord& face : item.faces) names.push_back(face.name.value_or("-"));
    return {};
  };
  const auto scan_with = [&](const ScanServices& services) {
    return run_scan(lib, root, std::nullopt, false, std::nullopt, rig.control, rig.callback, services);
  };

  // The failed face import fails the whole scan, yet the rating 3 is already in the catalogue: the
  // annotations were stored before the faces were handed over.
  ASSERT_FALSE(scan_with(failing));
  EXPECT_EQ(query_rows(lib.library_db, "SELECT rating FROM media"), std::vector<std::string>{"3"});
  ASSERT_TRUE(scan_with(storing));
  EXPECT_EQ(names, std::vector<std::string>{"Alice"});
  // Once the faces are taken, the folder row holds the sidecar's modification time in
  // milliseconds.
  EXPECT_EQ(query_rows(lib.library_db, "SELECT sidecar_mtime FROM folder WHERE path = '" + folder.string() + "'"),
            std::vector<std::string>{std::to_string(sidecar_mtime_ms(folder.string()).value())});
  // Taken in: the scan after does not hand the folder over again.
  names.clear();
  ASSERT_TRUE(scan_with(storing));
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace torvel
