/*
 * Counts repeated ids in one hash-map pass that keeps first-occurrence order; the distinct list is
 * the same result without its counts.
 */
#include "library/core/id_lists.h"

#include <unordered_map>

namespace torvel {

std::vector<IdCount> counted_ids(std::span<const std::int64_t> ids) {
  std::vector<IdCount> counted;
  std::unordered_map<std::int64_t, std::size_t> position;  // id -> its entry in `counted`
  for (const std::int64_t id : ids) {
    // For 7, 3, 7 the last 7 finds position 0, giving {7, 2}, {3, 1}.
    const auto [it, inserted] = position.try_emplace(id, counted.size());
    if (inserted) {
      counted.push_back({id, 1});
    } else {
      ++counted[it->second].count;
    }
  }
  return counted;
}

std::vector<std::int64_t> distinct_ids(std::span<const std::int64_t> ids) {
  std::vector<std::int64_t> distinct;
  for (const IdCount& entry : counted_ids(ids)) distinct.push_back(entry.id);
  return distinct;
}

}  // namespace torvel
