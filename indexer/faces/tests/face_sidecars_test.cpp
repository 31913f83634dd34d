// Which analysed photos their folder's sidecar does not hold as the catalogue has them, against the
// snapshots a sidecar can have for a file: none, one of the same or of another file version or
// model, with the catalogue's faces or others, beside a file on disk that is or is no longer the
// version the catalogue analysed.
#include "indexer/faces/face_sidecars.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "indexer/files/file_time.h"
#include "library/db/open.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

// The faces of a snapshot: the catalogue's one face, none, or that face under another name.
enum class Faces { kAsCatalogue, kNone, kOtherName };

struct Case {
  const char* file;
  bool managed;
  // The catalogue's version against the file on disk: 0 the same, else the size it is off by.
  std::int64_t catalogue_off;
  bool current_scan;  // false: the scan row is of an older version of the media row
  // The sidecar's snapshot (managed folder only): none, or its size off from the file on disk and
  // its model.
  bool snapshot;
  std::int64_t snapshot_off;
  std::uint32_t model_rev;
  Faces faces;
  bool behind;
};

TEST(FaceSidecars, SidecarsBehindAreThoseOfTheCataloguesVersionOfTheFile) {
  constexpr Faces kSame = Faces::kAsCatalogue;
  const Case cases[] = {
      {"none.jpg", true, 0, true, false, 0, 1, kSame, true},
      {"same.jpg", true, 0, true, true, 0, 1, kSame, false},
      // Analysed again after a change, and the sidecar still holds the earlier version's.
      {"earlier.jpg", true, 0, true, true, 7, 1, kSame, true},
      {"model.jpg", true, 0, true, true, 0, 2, kSame, true},
      // Faces saved or edited after the sidecar was written.
      {"faceless.jpg", true, 0, true, true, 0, 1, Faces::kNone, true},
      {"renamed.jpg", true, 0, true, true, 0, 1, Faces::kOtherName, true},
      // The file changed again (with or without its sidecar) before the catalogue saw it.
      {"newer.jpg", true, 5, true, true, 0, 1, kSame, false},
      {"changed.jpg", true, 5, true, false, 0, 1, kSame, false},
      {"unscanned.jpg", true, 0, false, false, 0, 1, kSame, false},
      {"unmanaged.jpg", false, 0, true, false, 0, 1, kSame, false},
  };
  const FaceRecord face{"k1", "Ann", {0.25f, 0.5f, 0.125f, 0.375f}, {1.0f}, false};
  const fs::path dir = fs::temp_directory_path() / ("torvel-face-sidecars-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "bad");
  const fs::path db = dir / "library.db";
  {
    auto conn = open_library_db(db);
    ASSERT_TRUE(conn) << conn.error().text();
    // "bad" comes first and holds a sidecar that no writer replaces, beside a photo whose snapshot
    // is missing.
    std::ofstream(dir / "bad" / ".lumora-desk.json") << "{";
    std::ofstream(dir / "bad" / "b.jpg") << "b";
    struct stat bad {};
    ASSERT_EQ(::stat((dir / "bad" / "b.jpg").c_str(), &bad), 0);
    const std::int64_t bad_ns = *file_times_from_ticks(ticks_from_timespec(bad.st_mtim)).mtime_ns;
    ASSERT_TRUE(conn->execute_batch(
        "INSERT INTO folder(id,path,name,sort_key,managed) VALUES(1,'" + (dir / "bad").string() +
        "','bad','c',1),(2,'" + (dir / "in").string() + "','in','a',1),(3,'" + (dir / "out").string() +
        "','out','b',0);"
        "INSERT INTO person(id,person_key,name) VALUES(1,'k1','Ann');"
        "INSERT INTO media(id,folder_id,filename,kind,size,mtime,mtime_ns,width,height) VALUES(100,1,'b.jpg',0,1," +
        std::to_string(bad_ns / 1000000000) + "," + std::to_string(bad_ns) +
        ",4,4);"
        "INSERT INTO face_scan(media_id,size,mtime_ns,detected,model_rev) VALUES(100,1," +
        std::to_string(bad_ns) + ",0,1);"));
    std::vector<std::pair<std::string, FaceScan>> in;
    std::int64_t id = 0;
    for (const Case& c : cases) {
      const fs::path file = dir / (c.managed ? "in" : "out") / c.file;
      std::ofstream(file) << c.file;
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      const std::int64_t mtime_ns = *file_times_from_ticks(ticks_from_timespec(st.st_mtim)).mtime_ns;
      const std::int64_t size = st.st_size + c.catalogue_off;
      ++id;
      ASSERT_TRUE(conn->execute_batch(
          "INSERT INTO media(id,folder_id,filename,kind,size,mtime,mtime_ns,width,height) VALUES(" +
          std::to_string(id) + "," + (c.managed ? "2" : "3") + ",'" + c.file + "',0," + std::to_string(size) +
          "," + std::to_string(mtime_ns / 1000000000) + "," + std::to_string(mtime_ns) + ",4,4);" +
          "INSERT INTO face_scan(media_id,size,mtime_ns,detected,model_rev) VALUES(" + std::to_string(id) + "," +
          std::to_string(size + (c.current_scan ? 0 : 1)) + "," + std::to_string(mtime_ns) + ",1,1);" +
          "INSERT INTO face(media_id,person_id,x,y,w,h,embedding) VALUES(" + std::to_string(id) +
          ",1,0.25,0.5,0.125,0.375,x'0000803f');"));
      FaceScan snapshot{st.st_size + c.snapshot_off, mtime_ns, c.model_rev, {}};
      if (c.faces != Faces::kNone) snapshot.faces.push_back(face);
      if (c.faces == Faces::kOtherName) snapshot.faces[0].name = "Anna";
      if (c.snapshot) in.push_back({c.file, snapshot});
    }
    ASSERT_TRUE(write_sidecar_face_scan((dir / "in").string(), in));
  }

  std::vector<std::int64_t> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].behind) expected.push_back(static_cast<std::int64_t>(i + 1));
  }
  auto behind = face_sidecars_out_of_step(db);
  ASSERT_TRUE(behind) << behind.error();
  EXPECT_EQ(*behind, (std::vector<std::vector<std::int64_t>>{{100}, expected}));

  // The bad folder fails the writing; the other is written after it and is in step.
  EXPECT_FALSE(bring_face_sidecars_in_step(db));
  behind = face_sidecars_out_of_step(db);
  ASSERT_TRUE(behind) << behind.error();
  EXPECT_EQ(*behind, (std::vector<std::vector<std::int64_t>>{{100}}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace torvel
