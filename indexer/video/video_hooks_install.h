// This module's frame, sprite and memo functions as the thumbnail road's video hooks.
#pragma once

#include "indexer/thumbnails/video_hooks.h"

namespace torvel {

// The process's own ffmpeg road (default_ffmpeg_env, the process-wide memo) as video hooks, for the
// thumbnail builder's configuration.
VideoHooks ffmpeg_video_hooks();

}  // namespace torvel
