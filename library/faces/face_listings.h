// The people panel's listings: people with visible faces, and pages of faces with a suggested named
// person worked out at the moment of the call from the named persons' face centroids. Read-only, on
// the caller's connection, outside any transaction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/core/result.h"
#include "library/db/connection.h"

namespace torvel {

struct PersonRow {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::uint32_t face_count = 0;   // visible faces not ignored
  std::uint32_t photo_count = 0;  // distinct media among them
  std::optional<std::int64_t> representative_face_id;
  friend bool operator==(const PersonRow&, const PersonRow&) = default;
};

struct FaceRow {
  std::int64_t id = 0;
  std::int64_t media_id = 0;
  std::optional<std::int64_t> person_id;
  std::optional<std::string> person_name;
  std::optional<std::int64_t> suggested_person_id;
  std::optional<std::string> suggested_person_name;
  std::array<float, 4> bbox{};
  bool ignored = false;
};

// Persons with at least one visible face: unnamed first by id, then named by name (bytes), then id.
Result<std::vector<PersonRow>, DbError> query_people(Connection& conn);

// Visible faces by id: `person` absent lists all, 0 those without a person, another id that
// person's; ignored faces only with `include_ignored`.
Result<std::vector<FaceRow>, DbError> query_faces(Connection& conn, std::optional<std::int64_t> person,
                                                  bool include_ignored, std::uint32_t limit, std::uint32_t offset);

// Sets the suggestion of every row that is not ignored and has no named person: the named person
// whose centroid (the normalised mean of its visible, non-ignored face embeddings) has the greatest
// similarity at or above `threshold` (ties to the smaller id). Every other row gets none.
Status<DbError> attach_face_suggestions(Connection& conn, std::vector<FaceRow>& rows, bool enabled,
                                        float threshold);

// The media ids with a face of `person_id` (any face, ignored or not, whatever its scan), each once.
Result<std::vector<std::int64_t>, DbError> query_person_media(Connection& conn, std::int64_t person_id);

// The similarity threshold of a percentage option: p / 100 * 0.3 + 0.3 in 32-bit floats (p at most
// 100).
float face_similarity_threshold(std::uint8_t percent);

}  // namespace torvel
