// Puts this module's frame, sprite and memo functions behind the thumbnail road's video hooks.
#pragma once

namespace torvel {

// Installs the process's own ffmpeg road (default_ffmpeg_env, the process-wide memo) as the video
// hooks. Call once at set-up, before the thumbnail workers start.
void install_video_hooks();

}  // namespace torvel
