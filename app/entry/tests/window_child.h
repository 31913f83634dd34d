// Test support for the window tests that play clips in the real program: a machine without sound
// for it, and ffmpeg's H.264 encoder to make clips with (its environment: window_session.h).
#pragma once


#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace torvel::testing {

// A machine without sound: the program is given an empty private runtime folder as its
// XDG_RUNTIME_DIR and a sound client configuration that starts no server of its own, so no sound
// server exists for it; the window then sends clips' sound nowhere and they still play to their end.
class NoSound {
 public:
  explicit NoSound(const std::filesystem::path& runtime_dir) : dir_(runtime_dir) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
  }
  ~NoSound() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::vector<std::string> environment() const {
    return {"XDG_RUNTIME_DIR=" + dir_.string(), "PULSE_CLIENTCONFIG=" + (dir_ / "client.conf").string()};
  }

 private:
  std::filesystem::path dir_;
};

// ffmpeg's H.264 encoder to make the clip with, libx264 first; nothing when it has none.
inline std::optional<std::string> h264_encoder() {
  FILE* listing = popen("ffmpeg -hide_banner -encoders 2>/dev/null", "r");
  if (listing == nullptr) return std::nullopt;
  std::optional<std::string> found;
  char line[512];
  while (std::fgets(line, sizeof line, listing) != nullptr) {
    std::istringstream fields(line);
    std::string flags;
    std::string name;
    if (!(fields >> flags >> name) || flags.front() != 'V' ||
        std::string(line).find("(codec h264)") == std::string::npos)
      continue;
    if (!found || name == "libx264") found = name;
  }
  pclose(listing);
  return found;
}

}  // namespace torvel::testing
