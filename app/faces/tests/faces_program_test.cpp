// Faces end to end through the real program (torvel --headless) with real ONNX Runtime sessions on
// the stand-in models: photos made here hold bright squares of two colours on a dark ground, each
// square one face and each colour one person.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <nlohmann/json.hpp>

#include "app/lifecycle/tests/program_child.h"
#include "indexer/faces/face_crop.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/sidecar/sidecar_records.h"
#include "library/db/connection.h"
#include "library/db/library_paths.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ProgramChild;

struct Square {
  int x, y;  // top-left corner in the 640 x 480 picture, on the 32-pixel grid
  bool red;
  int side;  // 96: a face; 32: too small for one
};

// Twelve photos with one to three squares: at most one face of each colour a photo (two faces of
// one photo never join one person), and some with a small square, too small to be a face.
const std::vector<std::vector<Square>> kPhotos = {
    {{32, 32, true, 96}},
    {{192, 192, false, 96}},
    {{32, 32, true, 96}, {352, 192, false, 96}},
    {{512, 352, true, 96}, {32, 352, true, 32}},
    {{192, 32, false, 96}, {352, 32, false, 32}, {512, 32, true, 96}},
    {{32, 192, true, 96}},
    {{352, 352, false, 96}, {32, 32, true, 96}},
    {{192, 192, true, 96}, {512, 192, false, 96}, {32, 352, false, 32}},
    {{352, 32, true, 96}},
    {{32, 192, false, 96}, {512, 352, true, 96}},
    {{192, 352, true, 32}, {352, 192, true, 96}, {512, 32, false, 96}},
    {{32, 32, false, 96}, {352, 352, true, 96}},
};

// `mark` sets a few dark pixels of the bottom row, so that photos of the same squares are not
// copies of one another (the library shows one of a set of copies).
std::vector<std::uint8_t> photo_jpeg(const std::vector<Square>& squares, std::size_t mark = 0) {
  Rgb8Image image{640, 480, std::vector<std::uint8_t>(640 * 480 * 3, 12)};
  for (std::size_t bit = 0; bit < 16; ++bit) {
    if ((mark >> bit) & 1) image.pixels[(479 * 640 + 8 * bit) * 3] = 40;
  }
  for (const Square& s : squares) {
    for (int y = s.y; y < s.y + s.side; ++y) {
      for (int x = s.x; x < s.x + s.side; ++x) {
        std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * 640 + x) * 3];
        p[0] = s.red ? 240 : 40;
        p[1] = 40;
        p[2] = s.red ? 40 : 240;
      }
    }
  }
  return encode_jpeg(image, 92).value();
}

class FacesProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("torvel-faces-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    library_ = base_ / "library";
    photos_ = base_ / "photos";
    assets_ = base_ / "faces";
    fs::create_directories(library_);
    fs::create_directories(photos_);
    fs::create_directories(assets_ / "models");
    fs::create_directories(assets_ / "ort");
    fs::create_symlink(TORVEL_TEST_ORT_LIBRARY, assets_ / "ort" / "libonnxruntime.so.1");
    for (const char* model : {"face_detection_yunet_2023mar.onnx", "face_recognition_sface_2021dec.onnx"}) {
      fs::copy_file(fs::path(TORVEL_TEST_FACE_MODELS) / model, assets_ / "models" / model);
    }
    for (std::size_t i = 0; i < kPhotos.size(); ++i) write_photo(i, kPhotos[i]);
  }
  void TearDown() override { fs::remove_all(base_); }

  // The program on the library, with the photos' folder added as a root on its first start.
  std::unique_ptr<ProgramChild> start(bool add_root) {
    auto program =
        std::make_unique<ProgramChild>(library_, std::vector<std::string>{"--headless"}, false,
                                       std::vector<std::string>{"LUMORA_FACE_ASSETS_DIR=" + assets_.string()});
    if (add_root) {
      EXPECT_TRUE(call(*program, "add_folder", {{"path", photos_.string()}}).contains("ok"));
    }
    return program;
  }

  // Waits for a face-progress that ends a run having counted `processed` photos.
  static json wait_run_end(ProgramChild& program, std::uint32_t processed) {
    json last;
    const bool seen = program.wait_line(
        [&](const std::string& line) {
          json doc = json::parse(line, nullptr, false);
          if (!doc.is_object() || doc.value("event", "") != "face-progress") return false;
          last = doc["payload"];
          return !last["running"].get<bool>() && last["processed"] == processed;
        },
        std::chrono::seconds(120));
    EXPECT_TRUE(seen) << "last face-progress: " << last.dump();
    return last;
  }

  // Sends a command and returns its answer ({"ok":..} or {"error":..}).
  static json call(ProgramChild& program, const std::string& cmd, const json& args = json::object()) {
    program.send(json{{"cmd", cmd}, {"args", args}}.dump());
    json answer;
    EXPECT_TRUE(program.wait_line([&](const std::string& line) {
      json doc = json::parse(line, nullptr, false);
      if (!doc.is_object() || (!doc.contains("ok") && !doc.contains("error"))) return false;
      answer = doc;
      return true;
    })) << cmd;
    return answer;
  }

  // Waits for a face-progress of a running pass that has counted at least `processed` photos.
  static void wait_running_past(ProgramChild& program, std::uint32_t processed) {
    json last;
    EXPECT_TRUE(program.wait_line(
        [&](const std::string& line) {
          json doc = json::parse(line, nullptr, false);
          if (!doc.is_object() || doc.value("event", "") != "face-progress") return false;
          last = doc["payload"];
          return last["running"].get<bool>() && last["processed"].get<std::uint32_t>() >= processed;
        },
        std::chrono::seconds(120)))
        << "last face-progress: " << last.dump();
  }

  void write_photo(std::size_t i, const std::vector<Square>& squares) const {
    const std::vector<std::uint8_t> bytes = photo_jpeg(squares, i);
    std::ofstream(photos_ / ("p" + std::to_string(10 + i) + ".jpg"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path base_;
  fs::path library_, photos_, assets_;
};

// One query's rows, columns joined by "|"; opened read-write, so that a database left by a killed
// program is recovered as the program's next start would.
std::vector<std::string> rows(const fs::path& db, const std::string& sql) {
  std::vector<std::string> out;
  auto conn = Connection::open(db, SQLITE_OPEN_READWRITE);
  if (!conn) return {"<open: " + conn.error().text() + ">"};
  auto stmt = conn->prepare(sql);
  if (!stmt) return {"<prepare: " + stmt.error().text() + ">"};
  while (true) {
    auto row = stmt->step();
    if (!row) return {"<step: " + row.error().text() + ">"};
    if (!*row) break;
    std::string text;
    for (int c = 0; c < stmt->column_count(); ++c) {
      if (c > 0) text += "|";
      switch (stmt->column_type(c)) {
        case SQLITE_NULL: text += "NULL"; break;
        case SQLITE_INTEGER: text += std::to_string(stmt->column_int64(c).value_or(-1)); break;
        case SQLITE_FLOAT: text += std::to_string(stmt->column_double(c).value_or(-1)); break;
        default: text += stmt->column_text(c).value_or("?");
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

// Every analysed photo's face data, file name -> its file version and model, then its faces in
// order (box, person key, name, ignored): from the catalogue's current scans, and from the
// snapshots of a folder's sidecar.
std::map<std::string, std::string> catalogue_face_data(const fs::path& db) {
  std::map<std::string, std::string> out;
  auto split = [](const std::string& row) {
    const std::size_t bar = row.find('|');
    return std::pair{row.substr(0, bar), row.substr(bar + 1)};
  };
  for (const std::string& row :
       rows(db,
            "SELECT m.filename,s.size||' '||s.mtime_ns||' '||s.model_rev FROM face_scan s JOIN media m"
            " ON m.id=s.media_id AND s.size=m.size AND s.mtime_ns=COALESCE(m.mtime_ns,m.mtime*1000000000)")) {
    auto [name, version] = split(row);
    out[name] = version;
  }
  for (const std::string& row :
       rows(db,
            "SELECT m.filename,printf('%.6f %.6f %.6f %.6f',f.x,f.y,f.w,f.h),IFNULL(p.person_key,'-'),"
            "IFNULL(p.name,'-'),f.ignored FROM face f JOIN media m ON m.id=f.media_id"
            " LEFT JOIN person p ON p.id=f.person_id ORDER BY f.id")) {
    auto [name, face] = split(row);
    out[name] += " / " + face;
  }
  return out;
}

std::map<std::string, std::string> sidecar_face_data(const fs::path& folder) {
  std::map<std::string, std::string> out;
  auto scans = read_sidecar_face_scans(folder.string());
  if (!scans) return {{"<read>", scans.error().text}};
  char box[128];
  for (const auto& [name, scan] : *scans) {
    std::string& text = out[name];
    text = std::to_string(scan.size) + " " + std::to_string(scan.mtime_ns) + " " + std::to_string(scan.model_rev);
    for (const FaceRecord& f : scan.faces) {
      std::snprintf(box, sizeof box, "%.6f %.6f %.6f %.6f", f.bbox[0], f.bbox[1], f.bbox[2], f.bbox[3]);
      text += " / " + std::string(box) + "|" + f.person_key.value_or("-") + "|" + f.name.value_or("-") + "|" +
              (f.ignored ? "1" : "0");
    }
  }
  return out;
}

int count_faces(bool red) {
  int n = 0;
  for (const auto& photo : kPhotos) {
    for (const Square& s : photo) n += s.red == red && s.side == 96 ? 1 : 0;
  }
  return n;
}

TEST_F(FacesProgram, ScanGroupNameSuggestAndRoundTripThroughTheSidecars) {
  const int reds = count_faces(true);
  const int blues = count_faces(false);
  json people;
  std::int64_t red_person = 0, blue_person = 0;
  {
    auto program = start(true);
    const json status = wait_run_end(*program, 12);
    EXPECT_EQ(status["total"], 12);
    EXPECT_EQ(status["detected"], reds + blues);
    EXPECT_EQ(status["available"], true);
    EXPECT_EQ(status["provider"], "CPU");
    EXPECT_TRUE(status["error"].is_null()) << status.dump();

    people = call(*program, "list_people")["ok"];
    ASSERT_EQ(people.size(), 2u) << people.dump();
    // One person per colour, with every face of it; each face's box is its square.
    json faces = call(*program, "list_faces", {{"includeIgnored", false}, {"limit", 100}})["ok"];
    ASSERT_EQ(faces.size(), static_cast<std::size_t>(reds + blues));
    std::map<std::int64_t, int> per_person;
    for (const json& f : faces) {
      per_person[f["person_id"].get<std::int64_t>()] += 1;
      const json& b = f["bbox"];
      EXPECT_NEAR(b[2].get<double>(), 96.0 / 640, 1e-5);
      EXPECT_NEAR(b[3].get<double>(), 96.0 / 480, 1e-5);
      EXPECT_NEAR(std::fmod(b[0].get<double>() * 640, 32.0), 0.0, 1e-3);
    }
    ASSERT_EQ(per_person.size(), 2u);
    std::vector<int> counts;
    for (const json& p : people) counts.push_back(p["face_count"].get<int>());
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<int>{blues, reds}));
    for (const json& p : people) {
      (p["face_count"] == reds ? red_person : blue_person) = p["id"].get<std::int64_t>();
    }

    // Name the red person; name one blue face, which founds a named person; the other blue faces
    // are then suggested that person, and accepting one moves it there.
    EXPECT_TRUE(
        call(*program, "name_person", {{"personId", red_person}, {"name", "  Rosa\u3000"}}).contains("ok"));
    json blue_faces = call(*program, "list_faces", {{"personId", blue_person}, {"includeIgnored", false}})["ok"];
    ASSERT_EQ(blue_faces.size(), static_cast<std::size_t>(blues));
    const std::int64_t first_blue = blue_faces[0]["id"];
    EXPECT_TRUE(call(*program, "name_face", {{"faceId", first_blue}, {"name", "Bleu"}}).contains("ok"));
    people = call(*program, "list_people")["ok"];
    ASSERT_EQ(people.size(), 3u) << people.dump();
    EXPECT_EQ(people[0]["id"], blue_person);  // unnamed first, then named by name
    EXPECT_EQ(people[1]["name"], "Bleu");
    EXPECT_EQ(people[2]["name"], "Rosa");
    EXPECT_EQ(people[0]["face_count"], blues - 1);
    const std::int64_t bleu = people[1]["id"];

    blue_faces = call(*program, "list_faces", {{"personId", blue_person}, {"includeIgnored", false}})["ok"];
    ASSERT_EQ(blue_faces.size(), static_cast<std::size_t>(blues - 1));
    for (const json& f : blue_faces) EXPECT_EQ(f["suggested_person_id"], bleu) << f.dump();
    const std::int64_t accepted = blue_faces[0]["id"];
    EXPECT_TRUE(call(*program, "assign_face", {{"faceId", accepted}, {"personId", bleu}}).contains("ok"));

    // Ignore a red face and restore it; move one more blue face to nobody.
    json red_faces = call(*program, "list_faces", {{"personId", red_person}, {"includeIgnored", true}})["ok"];
    const std::int64_t red_face = red_faces[0]["id"];
    EXPECT_TRUE(call(*program, "ignore_face", {{"faceId", red_face}, {"ignored", true}}).contains("ok"));
    people = call(*program, "list_people")["ok"];
    EXPECT_EQ(people[2]["face_count"], reds - 1);
    EXPECT_TRUE(call(*program, "ignore_face", {{"faceId", red_face}, {"ignored", false}}).contains("ok"));
    const std::int64_t loose = blue_faces[1]["id"];
    EXPECT_TRUE(call(*program, "assign_face", {{"faceId", loose}, {"personId", nullptr}}).contains("ok"));
    EXPECT_EQ(call(*program, "list_faces", {{"personId", 0}, {"includeIgnored", false}})["ok"].size(), 1u);
    EXPECT_EQ(call(*program, "assign_face", {{"faceId", loose}, {"personId", 0}})["error"],
              "FOREIGN KEY constraint failed");
    EXPECT_EQ(call(*program, "name_face", {{"faceId", 999999}, {"name", "x"}})["error"], "Query returned no rows");

    people = call(*program, "list_people")["ok"];
    program->close_input();
    EXPECT_EQ(program->wait_exit(), 0);
  }

  // The face crop of the scheme: a JPEG of the face's square, red inside.
  {
    const json red_faces_after = json::array();
    const LibraryPaths paths = library_paths(library_);
    const VideoServices hooks = with_video_stand_ins({});
    auto crop = render_face_crop(paths, 1, face_preview_renderer(hooks));
    ASSERT_TRUE(crop) << crop.error();
    auto picture = decode_jpeg_scaled(*crop, 4294967295u);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, picture->height);
    const std::uint8_t* centre = &picture->pixels[(picture->height / 2 * picture->width + picture->width / 2) * 3];
    EXPECT_GT(std::max(centre[0], centre[2]), 200);
  }

  // Without library.db the scan brings the faces back from the sidecars: the names, the
  // assignments and the ignored flags, without analysing a photo again.
  for (const char* name : {"library.db", "library.db-wal", "library.db-shm"}) fs::remove(library_ / name);
  {
    auto program = start(false);
    wait_run_end(*program, 12);
    // The person and face ids are new; the persons, their names and their faces are the same.
    auto without_ids = [](json rows) {
      for (json& row : rows) {
        row.erase("id");
        row.erase("representative_face_id");
      }
      return rows;
    };
    EXPECT_EQ(without_ids(call(*program, "list_people")["ok"]), without_ids(people));
    program->close_input();
    EXPECT_EQ(program->wait_exit(), 0);
  }
}

TEST_F(FacesProgram, WithoutTheModelsTheStatusSaysSoAndNothingElseFails) {
  fs::remove_all(assets_ / "models");
  auto program = start(true);
  const json status = wait_run_end(*program, 0);
  EXPECT_EQ(status["available"], false);
  // The run that failed at once may have ended before the scan did: the counts follow the library.
  // Each scan's end starts a follow-up run, which clears the last run's text until it fails too,
  // so the status is read between runs.
  json answer;
  for (int i = 0; i < 600; ++i) {
    answer = call(*program, "face_status");
    ASSERT_TRUE(answer.contains("ok"));
    if (answer["ok"]["total"] == 12 && !answer["ok"]["running"].get<bool>()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(answer["ok"]["total"], 12);
  // The failed run's own text is kept over the missing-models text: without a runtime of its own
  // the folder's is the installed one, and the detector is the first file missing.
  EXPECT_NE(answer["ok"]["error"].get<std::string>().find("faces/face_detection_yunet_2023mar.onnx"),
            std::string::npos)
      << answer.dump();
  EXPECT_EQ(call(*program, "list_people")["ok"], json::array());
  EXPECT_TRUE(call(*program, "folders").contains("ok"));
  program->close_input();
  EXPECT_EQ(program->wait_exit(), 0);
}

// A user who places only the two models finds faces: the runtime is the one the project's installer
// installed.
TEST_F(FacesProgram, TheTwoModelsAloneFindFacesWithTheInstalledRuntime) {
  fs::remove_all(assets_ / "ort");
  auto program = start(true);
  const json status = wait_run_end(*program, 12);
  EXPECT_EQ(status["available"], true);
  EXPECT_EQ(status["detected"], count_faces(true) + count_faces(false));
  EXPECT_TRUE(status["error"].is_null()) << status.dump();
  program->close_input();
  EXPECT_EQ(program->wait_exit(), 0);
}

// SIGKILL in the middle of a pass over 200 photos, after a person was named: both databases stay
// sound, the restarted program takes the pass up where it was (the photos saved before the kill
// keep their scans and faces), and every named face of the catalogue is in its photo's sidecar
// with that name, and the other way round.
TEST_F(FacesProgram, KilledDuringAPassResumesWithSoundDatabasesAndAgreeingSidecars) {
  constexpr std::size_t kCount = 200;
  for (std::size_t i = kPhotos.size(); i < kCount; ++i) write_photo(i, kPhotos[i % kPhotos.size()]);
  const LibraryPaths paths = library_paths(library_);
  {
    auto program = start(true);
    wait_running_past(*program, 20);
    const json people = call(*program, "list_people")["ok"];
    ASSERT_FALSE(people.empty());
    EXPECT_TRUE(call(*program, "name_person", {{"personId", people[0]["id"]}, {"name", "Rosa"}}).contains("ok"));
    wait_running_past(*program, 60);
    program->kill_now();
  }
  for (const fs::path& db : {paths.library_db, paths.thumbs_db}) {
    EXPECT_EQ(rows(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << db;
  }
  const std::vector<std::string> scanned = rows(paths.library_db, "SELECT media_id FROM face_scan ORDER BY 1");
  ASSERT_GE(scanned.size(), 60u);
  ASSERT_LT(scanned.size(), kCount) << "the pass ended before the kill";
  const std::string faces_of_scanned =
      "SELECT m.filename,f.x,f.y,f.w,f.h FROM face f JOIN media m ON m.id=f.media_id"
      " WHERE f.media_id IN (" +
      [&] {
        std::string ids;
        for (const std::string& id : scanned) ids += (ids.empty() ? "" : ",") + id;
        return ids;
      }() +
      ") ORDER BY 1,2,3";
  const std::vector<std::string> faces_before = rows(paths.library_db, faces_of_scanned);

  {
    auto program = start(false);
    // The restarted pass counts the photos saved before the kill as done before its first photo.
    json first_count;
    ASSERT_TRUE(program->wait_line(
        [&](const std::string& line) {
          json doc = json::parse(line, nullptr, false);
          if (!doc.is_object() || doc.value("event", "") != "face-progress") return false;
          first_count = doc["payload"];
          return first_count["processed"].get<std::uint32_t>() > 0;
        },
        std::chrono::seconds(120)));
    EXPECT_EQ(first_count["processed"], scanned.size()) << first_count.dump();
    const json status = wait_run_end(*program, kCount);
    EXPECT_TRUE(status["error"].is_null()) << status.dump();
    program->close_input();
    EXPECT_EQ(program->wait_exit(), 0);
  }
  for (const fs::path& db : {paths.library_db, paths.thumbs_db}) {
    EXPECT_EQ(rows(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << db;
  }
  EXPECT_EQ(rows(paths.library_db, faces_of_scanned), faces_before);
  EXPECT_EQ(rows(paths.library_db, "SELECT COUNT(*) FROM face_scan"),
            std::vector<std::string>{std::to_string(kCount)});

  // Named faces as (file, box, person key, name), from the catalogue and from the sidecar.
  std::set<std::string> catalogue;
  for (const std::string& row :
       rows(paths.library_db,
            "SELECT m.filename,printf('%.6f %.6f %.6f %.6f',f.x,f.y,f.w,f.h),p.person_key,p.name FROM face f"
            " JOIN media m ON m.id=f.media_id JOIN person p ON p.id=f.person_id WHERE p.name IS NOT NULL")) {
    catalogue.insert(row);
  }
  EXPECT_FALSE(catalogue.empty());
  auto scans = read_sidecar_face_scans(photos_.string());
  ASSERT_TRUE(scans);
  std::set<std::string> sidecar;
  char box[128];
  for (const auto& [name, scan] : *scans) {
    for (const FaceRecord& f : scan.faces) {
      if (!f.name) continue;
      std::snprintf(box, sizeof box, "%.6f %.6f %.6f %.6f", f.bbox[0], f.bbox[1], f.bbox[2], f.bbox[3]);
      sidecar.insert(name + "|" + box + "|" + f.person_key.value_or("NULL") + "|" + *f.name);
    }
  }
  EXPECT_EQ(sidecar, catalogue);
}

// SIGKILL while the pass waits to write its saved photos into their sidecar (the test holds the
// folder's sidecar lock, so every photo saved so far is in the catalogue only): the next run writes
// them, and every photo's face data in the catalogue and in the sidecar agree.
TEST_F(FacesProgram, KilledBeforeItsSidecarWriteTheNextRunWritesTheSavedPhotos) {
  const LibraryPaths paths = library_paths(library_);
  {
    const int folder = ::open(photos_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    auto program = start(true);
    bool saved = false;
    for (int i = 0; i < 1200 && !saved; ++i) {
      if (fs::exists(paths.library_db)) {
        const std::vector<std::string> count = rows(paths.library_db, "SELECT COUNT(*) FROM face_scan");
        saved = count.size() == 1 && count[0] != "0" && count[0][0] != '<';
      }
      if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    program->kill_now();
    ::close(folder);
    ASSERT_TRUE(saved) << "no photo was saved within 120 s";
  }
  const std::map<std::string, std::string> saved = catalogue_face_data(paths.library_db);
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(sidecar_face_data(photos_), (std::map<std::string, std::string>{}));

  auto program = start(false);
  const json status = wait_run_end(*program, kPhotos.size());
  EXPECT_TRUE(status["error"].is_null()) << status.dump();
  program->close_input();
  EXPECT_EQ(program->wait_exit(), 0);
  const std::map<std::string, std::string> catalogue = catalogue_face_data(paths.library_db);
  EXPECT_EQ(catalogue.size(), kPhotos.size());
  EXPECT_EQ(sidecar_face_data(photos_), catalogue);
}

}  // namespace
}  // namespace torvel
