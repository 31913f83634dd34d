// The check for a place for sound, and the pipeline setting without one.
#include "platform/gtk_shell/sound_output.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace torvel {

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Whether a stream socket at `path` takes connections. A non-blocking connect answers at once:
// refused or missing means no server; in progress (a full backlog) means a server that is busy.
bool socket_accepts(const std::string& path) {
  sockaddr_un address{};
  // The path must leave room for its terminating NUL, which the copy below includes.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // errno is read before close(), which may overwrite it.
  const bool reached = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
                       errno == EAGAIN || errno == EINPROGRESS;
  close(fd);
  return reached;
}

// Looks for names such as "pcmC0D0p"; the capture side, "pcmC0D0c", ends in "c" and does not
// count. A directory that is missing or cannot be read sets `ec`, which ends the loop and answers
// false.
bool has_playback_device(const std::filesystem::path& devices) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("pcmC", 0) == 0 && name.size() > 4 && name.back() == 'p') return true;
  }
  return false;
}

}  // namespace

SoundEnv sound_env_from_process() { return SoundEnv{env_text("PULSE_SERVER"), env_text("XDG_RUNTIME_DIR")}; }

// A PULSE_SERVER that is not empty decides alone which server is tried: when its socket refuses,
// the one under XDG_RUNTIME_DIR is not asked. An empty variable counts as unset. Where no server
// is reached, the playback devices decide.
bool sound_output_reachable(const SoundEnv& env) {
  if (env.pulse_server && !env.pulse_server->empty()) {
    const std::string& server = *env.pulse_server;
    if (server.rfind("unix:", 0) == 0) {
      if (socket_accepts(server.substr(5))) return true;
    } else if (server.front() == '/') {
      if (socket_accepts(server)) return true;
    } else {
      return true;
    }
  } else if (env.xdg_runtime_dir && !env.xdg_runtime_dir->empty()) {
    if (socket_accepts(*env.xdg_runtime_dir + "/pulse/native")) return true;
  }
  return has_playback_device(env.sound_devices);
}

// The variable is a comma-separated list, so "alsasink:NONE" becomes
// "alsasink:NONE,fakeaudiosink:MAX". An empty value is replaced outright, which avoids a leading
// comma.
std::string fake_audio_sink_rank(const std::optional<std::string>& current) {
  constexpr const char* kFirst = "fakeaudiosink:MAX";
  if (!current || current->empty()) return kFirst;
  return *current + "," + kFirst;
}

void send_media_sound_nowhere_without_output() {
  if (sound_output_reachable(sound_env_from_process())) return;
  const std::string rank = fake_audio_sink_rank(env_text("GST_PLUGIN_FEATURE_RANK"));
  // Overwriting loses nothing, since `rank` already begins with the user's value.
  setenv("GST_PLUGIN_FEATURE_RANK", rank.c_str(), 1);
  std::fprintf(stderr, "[window] no sound server or sound device: clips play without sound\n");
}

}  // namespace torvel
