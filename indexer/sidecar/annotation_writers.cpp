// The Prune-mode writers: each builds its names and its per-entry step, then runs update_sidecar.
#include "indexer/sidecar/annotation_writers.h"

#include <algorithm>
#include <map>

namespace torvel {
namespace {

// Turns each annotation or edit into a small step that changes one JSON entry, and hands that step
// with the file names to update_sidecar. Writers that make the same change to every file take
// plain names; those with a value per file split their pairs into a name list and a map, and the
// step looks its file up in the map. Steps that capture locals by reference rely on update_sidecar
// being done with them when it returns. A step touches its own members alone, so the others in an
// entry are kept.
Result<SidecarTime, SidecarError> prune_update(std::string_view folder, std::span<const std::string> names,
                                               const SidecarEntryStep& step, SidecarTime* found_time,
                                               std::string_view root) {
  return update_sidecar(folder, names, SidecarUpdateMode::Prune, step, found_time, root);
}

// Keeps order and duplicates: the pairs a=1, b=2, a=3 give the names a, b, a, while
// last_value_by_name holds a=3 and b=2. Every name listed here is a key of that map, so the steps
// can use at() without it throwing.
template <class V>
std::vector<std::string> pair_names(std::span<const std::pair<std::string, V>> pairs) {
  std::vector<std::string> names;
  names.reserve(pairs.size());
  for (const auto& pair : pairs) names.push_back(pair.first);
  return names;
}

// The value of the last pair of each name.
template <class V>
std::map<std::string, V> last_value_by_name(std::span<const std::pair<std::string, V>> pairs) {
  std::map<std::string, V> values;
  // Overwrites the earlier value; a plain insert would keep the first pair of a name instead of
  // the last.
  for (const auto& [name, value] : pairs) values.insert_or_assign(name, value);
  return values;
}

}  // namespace

Result<SidecarTime, SidecarError> write_sidecar_star(std::string_view folder, std::span<const std::string> names,
                                                     bool starred, SidecarTime* found_time,
                                                     std::string_view root) {
  return prune_update(
      folder, names,
      [starred](const std::string&, nlohmann::json& entry) {
        if (starred) {
          // Used when the rating is missing, negative, fractional or no number. It is the lowest
          // rating that decode_sidecar_entry reads as starred.
          std::uint64_t rating = 1;
          const auto it = entry.find("rating");
          if (it != entry.end()) {
            // The unsigned form is tested first because is_number_integer is true for it too, and
            // a huge value read as int64 would turn negative.
            if (it->is_number_unsigned()) {
              rating = it->get<std::uint64_t>();
            } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
              rating = static_cast<std::uint64_t>(it->get<std::int64_t>());
            }
          }
          // A rating already given survives starring: 4 stays 4, 0 becomes 1 and 9 becomes 5.
          entry["rating"] = std::clamp<std::uint64_t>(rating, 1, 5);
        } else {
          entry.erase("rating");
        }
        // decode_sidecar_entry falls back to `star` when no usable rating is present, so a
        // leftover true would make an unstarred file read as starred.
        entry.erase("star");
      },
      found_time, root);
}

Result<SidecarTime, SidecarError> write_sidecar_rating(
    std::string_view folder, std::span<const std::pair<std::string, std::uint8_t>> ratings,
    SidecarTime* found_time, std::string_view root) {
  // Looks at each pair, even one that a later pair overrides: a=9 followed by a=3 fails, although
  // 3 would have won.
  for (const auto& pair : ratings) {
    if (pair.second > 5) return Err(SidecarError{kRatingRangeText, {}});
  }
  const auto values = last_value_by_name(ratings);
  const auto names = pair_names(ratings);
  return prune_update(
      folder, names,
      [&values](const std::string& name, nlohmann::json& entry) {
        entry.erase("star");
        const std::uint8_t rating = values.at(name);
        // Zero is stored as absence, so an entry that held only a rating becomes empty and can be
        // pruned.
        if (rating > 0) {
          entry["rating"] = rating;
        } else {
          entry.erase("rating");
        }
      },
      found_time, root);
}

Result<SidecarTime, SidecarError> write_sidecar_rotate(
    std::string_view folder, std::span<const std::pair<std::string, std::uint16_t>> rotations,
    SidecarTime* found_time, std::string_view root) {
  const auto values = last_value_by_name(rotations);
  const auto names = pair_names(rotations);
  return prune_update(
      folder, names,
      [&values](const std::string& name, nlohmann::json& entry) {
        // 450 is stored as 90, and 360 removes the member. Nothing is rounded to a quarter turn
        // here: 100 is stored as 100, and decode_sidecar_entry reads it as 90.
        const unsigned degrees = values.at(name) % 360u;
        if (degrees > 0) {
          entry["rotate"] = degrees;
        } else {
          entry.erase("rotate");
        }
      },
      found_time, root);
}

Result<SidecarTime, SidecarError> write_sidecar_tags(std::string_view folder, std::span<const std::string> names,
                                                     std::string_view tag, bool add, SidecarTime* found_time,
                                                     std::string_view root) {
  // The tag is compared and stored byte for byte, without trimming, so "sea" and "Sea" are two
  // tags.
  const std::string wanted(tag);
  return prune_update(
      folder, names,
      [&wanted, add](const std::string&, nlohmann::json& entry) {
        // Built anew rather than changed in place, which also drops elements that are not strings.
        // With ["sea", 7, "sun", "sea"], adding "sea" gives ["sun", "sea"] and removing it gives
        // ["sun"].
        nlohmann::json list = nlohmann::json::array();
        const auto it = entry.find("tags");
        if (it != entry.end() && it->is_array()) {
          for (const auto& element : *it) {
            if (element.is_string() && element.get_ref<const std::string&>() != wanted) {
              list.push_back(element);
            }
          }
        }
        if (add) list.push_back(wanted);
        if (list.empty()) {
          entry.erase("tags");
        } else {
          entry["tags"] = std::move(list);
        }
      },
      found_time, root);
}

Result<SidecarTime, SidecarError> write_sidecar_edits(std::string_view folder, std::string_view name,
                                                      const std::optional<nlohmann::json>& edit,
                                                      std::string_view root) {
  // The span passed on does not own its names, so this list has to live until prune_update
  // returns.
  const std::vector<std::string> names{std::string(name)};
  return prune_update(
      folder, names,
      [&edit](const std::string&, nlohmann::json& entry) {
        // Tests whether a value was given, not what it is: a JSON null is stored as null and does
        // not remove the member.
        if (edit) {
          entry["edit"] = *edit;
        } else {
          entry.erase("edit");
        }
      },
      nullptr, root);
}

Result<SidecarTime, SidecarError> write_sidecar_edit(std::string_view folder, std::span<const std::string> names,
                                                     std::string_view root) {
  return prune_update(
      folder, names, [](const std::string&, nlohmann::json& entry) { entry.erase("edit"); }, nullptr, root);
}

Result<SidecarTime, SidecarError> write_sidecar_edit_entries(
    std::string_view folder, std::span<const std::pair<std::string, nlohmann::json>> edits,
    std::string_view root) {
  const auto values = last_value_by_name(edits);
  const auto names = pair_names(edits);
  return prune_update(
      folder, names,
      [&values](const std::string& name, nlohmann::json& entry) { entry["edit"] = values.at(name); }, nullptr,
      root);
}

Result<SidecarTime, SidecarError> write_library_excluded(std::string_view folder,
                                                         std::span<const std::string> names, bool excluded,
                                                         std::string_view root) {
  // Only a boolean true counts in read_library_excluded, so a file that is not excluded needs no
  // stored false.
  return prune_update(
      folder, names,
      [excluded](const std::string&, nlohmann::json& entry) {
        if (excluded) {
          entry["library_excluded"] = true;
        } else {
          entry.erase("library_excluded");
        }
      },
      nullptr, root);
}

}  // namespace torvel
