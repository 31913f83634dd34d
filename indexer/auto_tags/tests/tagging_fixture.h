// A tagging runtime on a scratch library, with the fake worker (fake_worker.py) installed as the
// worker script and a scripted behaviour beside it, and helpers to look at processes in /proc.
// The fixture's record is the runtime's own, or a record that extends it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "indexer/auto_tags/auto_tag_paths.h"
#include "indexer/auto_tags/auto_tag_runtime.h"
#include "indexer/files/tests/temp_dir.h"
#include "platform/process/tests/process_watch.h"

namespace torvel::testing {

namespace fs = std::filesystem;

inline fs::path source_file(const std::string& name) {
  return fs::path(TORVEL_SOURCE_DIR) / "indexer" / "auto_tags" / "tests" / name;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Copies a test script to `to`, executable.
inline void install_script(const std::string& name, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(source_file(name), to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

template <class State = AutoTagRuntime>
class TaggingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    tags_ = std::make_shared<State>();
    tags_->library_dir = dir_ / "library";
    tags_->worker_script = dir_ / "resources" / "auto-tags" / "worker.py";
    install_script("fake_worker.py", tags_->worker_script);
    write_text(tags_->worker_script.parent_path() / "requirements.txt", "numpy==1.26.4\n");
    fs::create_directories(files().dir);
  }

  AutoTagPaths files() const { return auto_tag_paths(tags_->library_dir); }
  fs::path beside_worker(const std::string& name) const { return tags_->worker_script.parent_path() / name; }
  void script_worker(const nlohmann::json& behaviour) {
    write_text(beside_worker("fake_worker.json"), behaviour.dump());
  }

  // The environment's interpreter: the real one, as a prepared environment would hold it.
  void link_real_interpreter() {
    fs::create_directories(files().interpreter.parent_path());
    fs::create_symlink("/usr/bin/python3", files().interpreter);
  }

  std::optional<pid_t> slot_pid() {
    auto slot = tags_->python_worker.lock_ignoring_poison();
    if (!*slot) return std::nullopt;
    return (*slot)->pid();
  }

  TempDir dir_;
  std::shared_ptr<State> tags_;
};

}  // namespace torvel::testing
