// A library on disk for the scheme tests: one folder of files with their media rows, a thumbs.db
// with stored thumbnails, and a headless shell serving the application's schemes over them, so a
// test asks as the page does and reads the answer as the web view would.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/wiring/scheme_registration.h"
#include "app/wiring/scheme_registration.h"
#include "library/db/open.h"
#include "platform/shell/headless_shell.h"

namespace torvel {

using SchemeHeaders = std::vector<std::pair<std::string, std::string>>;

// An answer with its body read out of the response.
struct ServedAnswer {
  int status = 0;
  SchemeHeaders headers;
  Bytes body;
};

inline ServedAnswer read_answer(SchemeResponse response) {
  auto body = read_whole_body(response);
  EXPECT_TRUE(body) << (body ? "" : body.error());
  return ServedAnswer{response.status, response.headers, body ? std::move(*body) : Bytes{}};
}

inline void write_test_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every file below `dir` with its size and modification time, to show that nothing was written;
// SQLite's own -wal and -shm files, which its readers create, are left out.
inline std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> tree_state(
    const std::filesystem::path& dir) {
  std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().string();
    const bool sqlite_sidecar = name.ends_with("-wal") || name.ends_with("-shm");
    if (entry.is_regular_file() && !sqlite_sidecar) out[name] = {entry.file_size(), entry.last_write_time()};
  }
  return out;
}

class SchemeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("torvel-schemes-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "photos");
    std::filesystem::create_directories(dir_ / "lib");
    paths_ = library_paths(dir_ / "lib");
    auto lib = open_library_db(paths_.library_db);
    ASSERT_TRUE(lib) << lib.error().text();
    ASSERT_TRUE(lib->execute_batch("INSERT INTO folder (id, path, name, sort_key) VALUES (1, '" +
                                   (dir_ / "photos").string() + "', 'photos', 'a');"));
    auto thumbs = open_thumbs_db(paths_.thumbs_db);
    ASSERT_TRUE(thumbs) << thumbs.error().text();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A media row for `name` in the folder, and the file itself unless `bytes` is null.
  void add_media(std::int64_t id, const std::string& name, const Bytes* bytes, int kind = 0) {
    if (bytes) write_test_file(dir_ / "photos" / name, *bytes);
    auto lib = open_library_db(paths_.library_db);
    ASSERT_TRUE(lib);
    auto insert = lib->prepare(
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height) VALUES (?1, 1, ?2, ?3, 1, 1, 1, 1)");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind_int64(1, id));
    ASSERT_TRUE(insert->bind_text(2, name));
    ASSERT_TRUE(insert->bind_int64(3, kind));
    ASSERT_TRUE(insert->run());
  }

  void add_thumb(std::int64_t id, const Bytes& jpeg) {
    auto thumbs = open_thumbs_db(paths_.thumbs_db);
    ASSERT_TRUE(thumbs);
    auto insert = thumbs->prepare("INSERT INTO thumb (media_id, rev, data) VALUES (?1, 1, ?2)");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind_int64(1, id));
    ASSERT_TRUE(insert->bind_blob(2, jpeg));
    ASSERT_TRUE(insert->run());
  }

  // Registers the application's schemes on the shell, with a reader pool opened now.
  void serve_schemes() {
    pool_ = open_thumb_reader_pool(paths_.thumbs_db);
    register_app_schemes(shell_, paths_.library_db.parent_path(), paths_, pool_);
  }

  ServedAnswer ask(const std::string& scheme, std::string path, std::string query = "",
                   SchemeHeaders headers = {}) {
    std::promise<SchemeResponse> done;
    auto answer = done.get_future();
    shell_.request_scheme(scheme, SchemeRequest{"GET", std::move(path), std::move(query), std::move(headers)},
                          [&done](SchemeResponse r) { done.set_value(std::move(r)); });
    return read_answer(answer.get());
  }

  std::filesystem::path dir_;
  LibraryPaths paths_;
  HeadlessShell shell_;
  std::shared_ptr<ThumbReaderPool> pool_;
};

}  // namespace torvel
