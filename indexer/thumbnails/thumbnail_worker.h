// The thumbnail workers: each takes one job at a time from the queue (obeying pause, rebuilding,
// stopping and the worker limit), runs it, reports video progress, and sends exactly one result to
// the writer over the bounded result channel. Workers never open a database.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "indexer/imaging/image_types.h"
#include "indexer/thumbnails/thumbnail_queue.h"
#include "indexer/thumbnails/video_services.h"
#include "indexer/thumbnails/video_progress.h"
#include "library/core/channel.h"
#include "library/core/mutex.h"
#include "library/core/result.h"

namespace torvel {

// Media id -> JPEG preview frame of a taken video job, until the writer has handled its result.
using PreviewMap = Mutex<std::unordered_map<std::int64_t, std::vector<std::uint8_t>>>;

struct ThumbnailJobOutput {
  Result<ThumbnailImage, ImageError> thumbnail = Err(ImageError("not made"));
  std::optional<VideoSprite> sprite;  // video jobs whose sprite was made
};

// The message from a worker to the writer; one for every job taken.
struct ThumbnailResult {
  std::int64_t media_id = 0;
  std::filesystem::path path;
  std::optional<FileStamp> stamp;
  bool is_video = false;
  ThumbnailJobOutput output;
};

inline constexpr std::size_t kResultChannelCapacity = 256;

// Runs one job: a photo's thumbnail, or a video's preview frame (stored in `previews` at once,
// previewReady reported) followed by its sprite, whatever the frame gave. Never fails as a whole.
ThumbnailJobOutput run_thumbnail_job(std::int64_t media_id, const ThumbnailJob& job, bool background,
                                     PreviewMap& previews, const VideoProgressCallback& progress,
                                     const VideoServices& video, const CancelFlag& cancel);

// The job runner the workers call; tests replace it (a replacement gets no video services).
using ThumbnailJobRunner = std::function<ThumbnailJobOutput(
    std::int64_t media_id, const ThumbnailJob& job, bool background, PreviewMap& previews,
    const VideoProgressCallback& progress, const CancelFlag& cancel)>;

// The handles one worker gets, and nothing else.
struct ThumbnailWorkerHandles {
  Sender<ThumbnailResult> results;
  std::shared_ptr<ThumbnailQueue> queue;
  VideoProgressCallback progress;
  std::shared_ptr<PreviewMap> previews;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  VideoServices video;        // empty members: the stand-ins
  ThumbnailJobRunner runner;  // empty: run_thumbnail_job with `video`
};

// The body of one worker thread; returns when it finds the queue stopping or the writer gone. A
// poisoned queue lock throws (the thread ends abnormally).
void thumbnail_worker_loop(ThumbnailWorkerHandles handles);

}  // namespace torvel
