// The take rule of the thumbnail queue and the one way jobs enter it.
#include "indexer/thumbnails/thumbnail_queue.h"

#include <algorithm>

namespace torvel {
namespace {

// Moves jobs between the id deques and the caller. queue_thumbnail_job enters an id in `jobs`,
// `queued_ids` and `normal`; look_through takes it out of `jobs` but leaves it in `queued_ids`, so
// it cannot be queued again before it is settled. The step count is fixed beforehand because
// videos without a slot return to the back and would otherwise circle forever.
std::optional<TakenJob> look_through(ThumbnailQueueState& state, std::deque<std::int64_t>& ids, bool background) {
  const std::size_t steps = ids.size();
  for (std::size_t i = 0; i < steps && !ids.empty(); ++i) {
    const std::int64_t id = ids.front();
    ids.pop_front();
    auto it = state.jobs.find(id);
    if (it == state.jobs.end()) continue;  // stale
    if (it->second.is_video) {
      if (state.running_videos >= state.video_slots) {
        ids.push_back(id);  // its job stays in `jobs`
        continue;
      }
      ++state.running_videos;
    }
    TakenJob taken{id, std::move(it->second), background};
    state.jobs.erase(it);
    return taken;
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t video_slots_for_pool(std::uint64_t pool_size) {
  // A pool of 2 gets 1 slot and a pool of 8 gets 2.
  return pool_size < 2 ? 1 : std::min<std::uint64_t>(pool_size - 1, 2);
}

bool queue_thumbnail_job(ThumbnailQueueState& state, std::int64_t id, ThumbnailJob job) {
  if (state.queued_ids.count(id) != 0 || state.jobs.count(id) != 0) return false;
  state.jobs.emplace(id, std::move(job));
  state.queued_ids.insert(id);
  state.normal.push_back(id);
  return true;
}

std::optional<TakenJob> pop_thumbnail_job(ThumbnailQueueState& state) {
  // An id taken here may still stand in `normal`, where a later pass drops it as stale.
  if (auto job = look_through(state, state.priority, false)) return job;
  return look_through(state, state.normal, true);
}

void ThumbnailQueue::set_paused(bool paused) {
  state.lock_ignoring_poison()->paused = paused;
  notify();
}

ThumbnailPauseSnapshot ThumbnailQueue::pause_snapshot() {
  auto guard = state.lock_ignoring_poison();
  return ThumbnailPauseSnapshot{guard->paused, guard->in_flight};
}

}  // namespace torvel
