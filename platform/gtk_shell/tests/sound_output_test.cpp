/*
 * Checks when sound is judged to have somewhere to go, and how the fake sink is added to a list of
 * ranks. A temporary folder stands for the system: Unix sockets in it play live and dead sound
 * servers, and empty files play the device nodes. Each case passes its own server setting, runtime
 * folder and device folder, so the machine's real sound setup has no say.
 */
#include "platform/gtk_shell/sound_output.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

namespace torvel {
namespace {

namespace fs = std::filesystem;

struct Folder {
  Folder() {
    // mkdtemp writes the chosen name over the X's, so it needs a string it can modify.
    std::string pattern = (fs::temp_directory_path() / "torvel-sound-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

// A stream socket bound at `path`; listening while `listening`, else closed at once so that only
// its file is left (a server that died).
struct SocketFile {
  SocketFile(const fs::path& path, bool listening) {
    // bind creates the socket's file but not the folders above it.
    fs::create_directories(path.parent_path());
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    if (listening) {
      // Nothing here calls accept; the kernel completes a client's connection and keeps it in this
      // queue, which is enough to look alive.
      EXPECT_EQ(listen(fd, 4), 0);
    } else {
      // Closing does not remove the file, so a later connect finds the path but is refused.
      close(fd);
      fd = -1;
    }
  }
  ~SocketFile() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
};

TEST(SoundOutput, IsReachableThroughAListeningServerOrAPlaybackDevice) {
  // Declared before the sockets, so it is destroyed after they are closed and takes their files
  // with it.
  Folder dir;
  const fs::path live = dir.path / "live" / "pulse" / "native";
  const fs::path dead = dir.path / "dead" / "pulse" / "native";
  SocketFile live_socket(live, true);
  SocketFile dead_socket(dead, false);
  const fs::path no_devices = dir.path / "snd-none";
  const fs::path capture_only = dir.path / "snd-capture";
  const fs::path playback = dir.path / "snd-playback";
  for (const fs::path& d : {no_devices, capture_only, playback}) fs::create_directories(d);
  // ALSA ends a PCM node's name in c for capture and p for playback. These are plain files, so
  // only the name can tell them apart.
  std::ofstream(capture_only / "pcmC0D0c");
  std::ofstream(capture_only / "controlC0");
  std::ofstream(playback / "pcmC1D3p");

  struct Case {
    const char* what;
    std::optional<std::string> pulse_server;
    std::optional<std::string> runtime_dir;
    fs::path devices;
    bool reachable;
  };
  // A set PULSE_SERVER wins over the runtime folder: a dead one is not rescued by the live server
  // there, though a playback device still is enough. The network address uses a reserved name that
  // does not resolve, so it must be accepted without connecting.
  const std::vector<Case> cases = {
      {"runtime folder with a live server", std::nullopt, (dir.path / "live").string(), no_devices, true},
      {"runtime folder whose server died", std::nullopt, (dir.path / "dead").string(), no_devices, false},
      {"empty runtime folder", std::nullopt, (dir.path / "snd-none").string(), no_devices, false},
      {"nothing at all", std::nullopt, std::nullopt, no_devices, false},
      {"no devices folder", std::nullopt, std::nullopt, dir.path / "missing", false},
      {"PULSE_SERVER unix: to a live server", "unix:" + live.string(), std::nullopt, no_devices, true},
      {"PULSE_SERVER path to a live server", live.string(), std::nullopt, no_devices, true},
      {"PULSE_SERVER to a dead server", "unix:" + dead.string(), (dir.path / "live").string(), no_devices, false},
      {"PULSE_SERVER over the network", "tcp:sound.example:4713", std::nullopt, no_devices, true},
      {"a capture device only", std::nullopt, std::nullopt, capture_only, false},
      {"a playback device", std::nullopt, std::nullopt, playback, true},
      {"a dead server beside a playback device", "unix:" + dead.string(), std::nullopt, playback, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sound_output_reachable(SoundEnv{c.pulse_server, c.runtime_dir, c.devices}), c.reachable) << c.what;
  }
}

TEST(SoundOutput, TheFakeSinkIsRankedFirstAfterWhatTheUserSet) {
  // Unset and empty settings give the same text, with no leading comma.
  EXPECT_EQ(fake_audio_sink_rank(std::nullopt), "fakeaudiosink:MAX");
  EXPECT_EQ(fake_audio_sink_rank(std::string()), "fakeaudiosink:MAX");
  EXPECT_EQ(fake_audio_sink_rank(std::string("vah264dec:0")), "vah264dec:0,fakeaudiosink:MAX");
}

}  // namespace
}  // namespace torvel
