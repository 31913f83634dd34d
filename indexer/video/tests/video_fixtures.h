// Test support for the video module: temporary folders, tiny media made by the real ffmpeg (and
// libheif's encoder) once per build folder, fake ffmpeg scripts, a clock that jumps once a script
// is under way, and ffprobe readings.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "indexer/video/ffmpeg_location.h"
#include "platform/process/tests/process_watch.h"
#include "library/core/clock.h"

namespace torvel::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "torvel-video-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// An executable shell script standing in for ffmpeg.
inline fs::path write_script(const fs::path& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Runs a command line of the test itself (never the code under test) and answers its exit code.
inline int run_tool(const std::string& command_line) { return std::system(command_line.c_str()); }

inline std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// The installed ffmpeg, searched once per test program. A search that is not settled (a probe that
// did not answer in time) is no absent ffmpeg: the tests that need one fail then instead of skipping.
inline const FfmpegSearch& real_ffmpeg_search() {
  static const FfmpegSearch found = search_ffmpeg({"/usr/bin/ffmpeg", "ffmpeg"});
  return found;
}
inline std::optional<fs::path> real_ffmpeg() { return real_ffmpeg_search().path; }

#define TORVEL_REQUIRE_FFMPEG()                                                               \
  do {                                                                                        \
    const ::torvel::FfmpegSearch& search = ::torvel::test::real_ffmpeg_search();              \
    if (!search.path && !search.settled) FAIL() << "ffmpeg did not answer its version check"; \
    if (!search.path) GTEST_SKIP() << "no ffmpeg";                                            \
  } while (0)

inline FfmpegEnv real_env() { return FfmpegEnv{real_ffmpeg(), FfmpegRunContext{}}; }
inline FfmpegEnv no_ffmpeg_env() { return FfmpegEnv{std::nullopt, FfmpegRunContext{}}; }

// The sample media, made once per build folder (each test runs as its own process) and shared.
// Every file is tiny: 320 x 180, at most two seconds.
struct SampleMedia {
  std::string name;
  std::string ffmpeg_args;  // output options between the inputs and the file name
};

inline fs::path sample_dir() {
#ifdef TORVEL_BINARY_DIR
  return fs::path(TORVEL_BINARY_DIR) / "test-media" / "video";
#else
  return fs::temp_directory_path() / "torvel-test-media-video";
#endif
}

// The path of a sample ("h264.mp4", "hevc.mp4", "vp9.webm", "mpeg4.avi", "rotated.mp4",
// "audio.mp4", "still.heic", "thumbed.heic", "broken.mp4"), made when missing. Written to a
// temporary name and renamed, so tests running at once never see half a file.
inline fs::path sample(const std::string& name) {
  const fs::path dir = sample_dir();
  const fs::path target = dir / name;
  if (fs::exists(target)) return target;
  fs::create_directories(dir);
  const fs::path temp = dir / (std::to_string(::getpid()) + "-" + name);
  const std::string src = "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2";
  std::string cmd;
  const std::string ff = "ffmpeg -v error -nostdin -y ";
  if (name == "h264.mp4") cmd = ff + src + " -c:v libx264 -pix_fmt yuv420p -f mp4 " + quoted(temp);
  if (name == "hevc.mp4")
    cmd = ff + src + " -c:v libx265 -x265-params log-level=none -pix_fmt yuv420p -f mp4 " + quoted(temp);
  if (name == "vp9.webm")
    cmd = ff + src + " -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -f webm " + quoted(temp);
  if (name == "mpeg4.avi") cmd = ff + src + " -c:v mpeg4 -f avi " + quoted(temp);
  if (name == "audio.mp4") {
    cmd = ff + src +
          " -f lavfi -i sine=frequency=440:duration=2 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -f mp4 " +
          quoted(temp);
  }
  if (name == "rotated.mp4") {
    cmd = ff + "-i " + quoted(sample("h264.mp4")) + " -c copy -metadata:s:v:0 rotate=90 -f mp4 " + quoted(temp);
  }
  if (name == "still.heic" || name == "thumbed.heic") {
    const fs::path jpeg = dir / (std::to_string(::getpid()) + "-still.jpg");
    cmd = ff + "-f lavfi -i testsrc2=size=320x180:rate=1:duration=1 -frames:v 1 " + quoted(jpeg) +
          " && heif-enc -q 40 " + (name == "thumbed.heic" ? "-t 64 " : "") + "-o " + quoted(temp) + " " +
          quoted(jpeg) + " >/dev/null && rm -f " + quoted(jpeg);
  }
  if (name == "broken.mp4") {
    std::string junk =
        "\x00\x00\x00\x18"
        "ftypmp42 this is not a video at all";
    junk.resize(4096, 'x');
    write_text(temp, junk);
  } else if (cmd.empty() || run_tool(cmd) != 0) {
    ADD_FAILURE() << "could not make sample " << name;
    return target;
  }
  fs::rename(temp, target);
  return target;
}

// A copy of a sample under another name (in `dir`).
inline fs::path copy_as(const std::string& sample_name, const fs::path& dir, const std::string& name) {
  const fs::path to = dir / name;
  fs::copy_file(sample(sample_name), to, fs::copy_options::overwrite_existing);
  return to;
}

// What ffprobe says of a file's first video stream and its duration.
struct Probe {
  std::string codec;
  int width = 0;
  int height = 0;
  double duration = 0;
  int rotation = 0;
};

inline Probe ffprobe(const fs::path& file) {
  TempDir tmp;
  const fs::path out = tmp / "probe.txt";
  run_tool(
      "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height:"
      "stream_side_data=rotation:format=duration -of default=noprint_wrappers=1 " +
      quoted(file) + " > " + quoted(out));
  Probe p;
  std::istringstream lines(read_text(out));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") p.codec = value;
    if (key == "width") p.width = std::stoi(value);
    if (key == "height") p.height = std::stoi(value);
    if (key == "duration" && value != "N/A") p.duration = std::stod(value);
    if (key == "rotation") p.rotation = std::stoi(value);
  }
  return p;
}

// A clock whose time stands still until `ready` answers true (for example: the script under test
// has written its pid file), then jumps far ahead, so a time limit is reached on the next pass
// without any waiting. Each sleep yields for a moment so the child gets to run; `on_sleep` lets a
// test act from inside the polling loop.
class JumpClock final : public Clock {
 public:
  explicit JumpClock(std::function<bool()> ready, std::chrono::seconds jump = std::chrono::hours(1))
      : ready_(std::move(ready)), jump_(jump) {}
  Instant now() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return jumped_ ? start_ + jump_ : start_;
  }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++sleeps;
    if (on_sleep) on_sleep();
    if (ready_()) {
      std::lock_guard<std::mutex> lock(mutex_);
      jumped_ = true;
    }
  }
  std::function<void()> on_sleep;
  std::atomic<int> sleeps{0};

 private:
  std::function<bool()> ready_;
  std::chrono::seconds jump_;
  mutable std::mutex mutex_;
  Instant start_ = std::chrono::steady_clock::now();
  bool jumped_ = false;
};

using ::torvel::testing::gone_soon;
using ::torvel::testing::running;

}  // namespace torvel::test
