// Lists of media ids as commands receive them: a list may name one id many times. A command whose
// work a repeated id does not change keeps the distinct ids; one for which every copy counts keeps
// each distinct id with its number of copies, so that its work is done once per id.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace torvel {

struct IdCount {
  std::int64_t id = 0;
  std::uint64_t count = 0;  // copies of `id` in the list, at least 1
  friend bool operator==(const IdCount&, const IdCount&) = default;
};

// The ids of `ids` without their repeats, each where it first occurs. Linear in the list's length.
std::vector<std::int64_t> distinct_ids(std::span<const std::int64_t> ids);

// Each id of `ids` once, where it first occurs, with the number of times the list names it.
std::vector<IdCount> counted_ids(std::span<const std::int64_t> ids);

}  // namespace torvel
