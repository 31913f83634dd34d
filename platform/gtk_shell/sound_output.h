// Where the web view's media pipeline sends a clip's sound. WebKit plays audio through
// GStreamer's automatic audio sink; when no sink can open (no sound server, no sound card) the
// pipeline stalls the clip on its first frame instead of playing it. Before the first web view
// is made, the window checks for a place for sound, and without one ranks GStreamer's fake audio
// sink first, so clips play to their end silently.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace torvel {

// What the check reads, from the environment and the file system (tests give their own).
struct SoundEnv {
  std::optional<std::string> pulse_server;     // PULSE_SERVER
  std::optional<std::string> xdg_runtime_dir;  // XDG_RUNTIME_DIR
  std::filesystem::path sound_devices = "/dev/snd";
};

SoundEnv sound_env_from_process();

// True when sound has somewhere to go: the sound server's socket (PipeWire serves the same
// protocol) named by PULSE_SERVER ("unix:PATH" or a path; any other form is taken as reachable,
// since only the server can tell) or at XDG_RUNTIME_DIR/pulse/native accepts a connection, or
// the system has a playback device (sound_devices holds a "pcmC*D*p" entry). A server that
// accepts slowly counts as reachable; the check never blocks.
bool sound_output_reachable(const SoundEnv& env);

// The value of GST_PLUGIN_FEATURE_RANK that puts the fake audio sink first, kept after what
// the user set there (`current`, when any).
std::string fake_audio_sink_rank(const std::optional<std::string>& current);

// Sets GST_PLUGIN_FEATURE_RANK for this process and the web processes it starts when sound has
// nowhere to go, and says so on standard error. Call on the main thread before any other thread
// starts and before the first web view.
void send_media_sound_nowhere_without_output();

}  // namespace torvel
