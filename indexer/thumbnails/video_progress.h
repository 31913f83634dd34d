// The progress of video thumbnail jobs as the interface hears of it: a record per step, handed to a
// callback that the application turns into the "video-thumbnail-progress" event.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "library/core/path_text.h"

namespace torvel {

enum class VideoThumbnailPhase : std::uint8_t { Generating = 0, PreviewReady = 1, Failed = 2, Stored = 3 };

struct VideoThumbnailProgress {
  std::int64_t id = 0;
  std::string filename;  // the job's full path as text (path_text)
  VideoThumbnailPhase phase = VideoThumbnailPhase::Generating;
  friend bool operator==(const VideoThumbnailProgress&, const VideoThumbnailProgress&) = default;
};

// Called from worker and writer threads; must not block for long.
using VideoProgressCallback = std::function<void(const VideoThumbnailProgress&)>;

// "generating", "previewReady", "failed" or "stored".
const char* video_phase_name(VideoThumbnailPhase phase);

// Broadcasts one event with its compact JSON payload to every window; the outcome is ignored.
using ThumbnailEventSink = std::function<void(const std::string& name, const std::string& json)>;

// Told of every queued job that stored nothing, with the reason as a user may read it; called on
// the builder's writer thread, once per such job, after its batch was written or failed.
using ThumbnailFailureSink = std::function<void(const std::filesystem::path& path, const std::string& reason)>;

}  // namespace torvel
