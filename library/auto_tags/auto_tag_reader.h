// Reading the automatic tags of a list of media: only tags of a complete scan of each file's
// current version in a managed folder, with the concept's label in the requested language.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/auto_tags/concept.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// The review status of a stored tag: codes 0, 1, 2 and the words the table holds.
enum class AutoTagStatus : std::uint8_t { Suggested = 0, Accepted = 1, Rejected = 2 };

// "suggested", "accepted" or "rejected".
std::string_view auto_tag_status_word(AutoTagStatus status);
// The status of one of the three words, else none.
std::optional<AutoTagStatus> auto_tag_status_from_word(std::string_view word);

struct MediaAutoTag {
  std::int64_t media_id = 0;
  std::string concept_id;
  std::string label;  // concept_label of the concept in the requested language
  double score = 0;
  AutoTagStatus status = AutoTagStatus::Suggested;

  friend bool operator==(const MediaAutoTag&, const MediaAutoTag&) = default;
};

// The automatic tags of `media_ids`, taken in list order in batches of kInListChunk ids: the rows
// of the first batch, then those of the next, each batch ordered by media id, then score from
// highest, then concept id. An id repeated within one batch is answered once, an id in two batches
// in both. Rows with a status other than "suggested", "accepted" and "rejected", and rows whose
// concept is not in `concepts`, are left out. An empty list answers the empty list. Fails with the
// database error.
Result<std::vector<MediaAutoTag>, DbError> load_auto_tags_for_media(Connection& conn,
                                                                    std::span<const std::int64_t> media_ids,
                                                                    std::string_view language,
                                                                    std::span<const Concept> concepts);

}  // namespace torvel
