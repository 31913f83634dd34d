// Decoding and writing the face-scan and automatic-tag records of sidecar entries.
//
// Every decoder reads a record through RecordFields, which hides the two forms: members matched by
// exact key in the object form (unknown members ignored), the fields in declaration order in the
// array form (exactly as many elements as fields). Values from another machine are checked before
// they are converted: integers must be integer literals within range, and a float beyond the 32-bit
// range becomes infinite instead of an undefined conversion.
#include "indexer/sidecar/sidecar_records.h"

#include <cmath>
#include <limits>

#include "indexer/sidecar/sidecar_format.h"

namespace torvel {
namespace {

using nlohmann::json;

// A view over one JSON record that gives its fields by position or by name. Each caller passes
// both, so the index given to find must be the key's place in the list given to open: index 2 with
// "bbox" reads element 2 of an array or member "bbox" of an object. It holds a reference into the
// parsed document and a view of the record's name, so both must outlive it.
class RecordFields {
 public:
  // Fails for a value that is neither an object nor an array of `keys.size()` elements.
  static Result<RecordFields> open(const json& value, std::string_view record,
                                   std::initializer_list<const char*> keys) {
    if (value.is_array()) {
      // The exact count is what lets find index an array without a bounds check. An object gets no
      // such check here; a missing member shows up only when required asks for it.
      if (value.size() != keys.size()) {
        return Err(std::string(record) + ": expected " + std::to_string(keys.size()) +
                   " elements in the array form, found " + std::to_string(value.size()));
      }
    } else if (!value.is_object()) {
      return Err(std::string(record) + ": expected an object or an array, found " + value.type_name());
    }
    return RecordFields(value, record);
  }

  // The field's value; nullptr when an object lacks the member.
  const json* find(std::size_t index, const char* key) const {
    // The const subscript of nlohmann::json does not check its range, so this relies on open
    // having matched the element count. The array form thus has no missing fields; an absent
    // optional value has to stand there as null.
    if (value_.is_array()) return &value_[index];
    const auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
  }

  // Only absence fails here. A member that is present but null is returned, and the typed
  // converter that follows decides whether null is acceptable.
  Result<const json*> required(std::size_t index, const char* key) const {
    const json* v = find(index, key);
    if (v == nullptr) return Err(where(key) + ": missing");
    return v;
  }

  std::string where(const char* key) const { return std::string(record_) + "." + key; }

 private:
  RecordFields(const json& value, std::string_view record) : value_(value), record_(record) {}
  const json& value_;
  std::string_view record_;
};

// The parser stores non-negative integer literals as unsigned and negative ones as signed, so both
// kinds are handled. 9223372036854775807 passes, while 9223372036854775808 is refused instead of
// wrapping to a negative number. 1.0 is a float to the parser and is refused too.
Result<std::int64_t> as_i64(const json& v, const std::string& where) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
  } else if (v.is_number_integer()) {
    return v.get<std::int64_t>();
  }
  return Err(where + ": expected a signed 64-bit integer, found " + v.dump());
}

Result<std::uint32_t> as_u32(const json& v, const std::string& where) {
  if (v.is_number_integer()) {
    // is_number_integer is true for both stored kinds, so each is compared in its own type.
    // Reading -1 as unsigned first would turn it into a huge value and blur the message's meaning.
    // 4294967295 passes, 4294967296 and -1 do not.
    const bool in_range = v.is_number_unsigned()
                              ? v.get<std::uint64_t>() <= 0xFFFFFFFFu
                              : v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 0xFFFFFFFFLL;
    if (in_range) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  return Err(where + ": expected an unsigned 32-bit integer, found " + v.dump());
}

// The nearest 32-bit float; magnitudes that round beyond the largest float become infinite.
float narrow_to_f32(double d) {
  // 2^128 - 2^103: the smallest magnitude that rounds to infinity.
  constexpr double kOverflow = 340282356779733661637539395458142568448.0;
  // NaN compares false with everything, so it would slip past the range tests below and has to be
  // handled first.
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  // Values between the largest float and kOverflow round down to the largest float, but a plain
  // cast of a double outside float's range is undefined in C++. They are clamped by hand:
  // 3.4028235e38 lies just above the largest float, about 3.40282347e38, and becomes that float.
  // After these tests the cast only sees values in range.
  if (d > std::numeric_limits<float>::max()) return std::numeric_limits<float>::max();
  if (d < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::max();
  return static_cast<float>(d);
}

// Integer literals count as numbers here, so 1 reads as 1.0f. A huge but valid double such as 1e39
// is not an error; it decodes to infinity.
Result<float> as_f32(const json& v, const std::string& where) {
  if (!v.is_number()) return Err(where + ": expected a number, found " + std::string(v.type_name()));
  return narrow_to_f32(v.get<double>());
}

Result<std::string> as_text(const json& v, const std::string& where) {
  if (!v.is_string()) return Err(where + ": expected a string, found " + std::string(v.type_name()));
  return v.get<std::string>();
}

// A missing member and an explicit null both mean no value. Any other type than a string is still
// an error, so a number in "name" fails the record.
Result<std::optional<std::string>> as_optional_text(const json* v, const std::string& where) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  auto text = as_text(*v, where);
  if (!text) return Err(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<bool> as_bool(const json& v, const std::string& where) {
  if (!v.is_boolean()) return Err(where + ": expected true or false, found " + v.dump());
  return v.get<bool>();
}

// Hands back the same pointer it was given, so that the check can be chained in TRY_ASSIGN. The
// array stays owned by the document.
Result<const json*> as_list(const json& v, const std::string& where) {
  if (!v.is_array()) return Err(where + ": expected an array, found " + std::string(v.type_name()));
  return &v;
}

std::optional<ReviewStatus> status_from_word(std::string_view word) {
  if (word == "suggested") return ReviewStatus::Suggested;
  if (word == "accepted") return ReviewStatus::Accepted;
  if (word == "rejected") return ReviewStatus::Rejected;
  return std::nullopt;
}

// Accepts two spellings of a status: the plain word, "accepted", or an object with that word as
// its single key and null as the value, {"accepted": null}. The size test comes before begin() is
// read, so an empty object falls through to the error. Words match exactly, so "Accepted" is
// refused.
Result<ReviewStatus> as_status(const json& v, const std::string& where) {
  if (v.is_string()) {
    if (auto s = status_from_word(v.get_ref<const std::string&>())) return *s;
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    if (auto s = status_from_word(v.begin().key())) return *s;
  }
  return Err(where + ": expected \"suggested\", \"accepted\" or \"rejected\", found " + v.dump());
}

// Evaluates the expression once, and either returns its error from the enclosing function or moves
// the value into the target. The enclosing function must therefore return a Result that can take
// that error. The target is assigned only after the expression is done, so a pointer may be both
// input and target, and the do/while form lets it stand as the single statement of a loop.
#define TRY_ASSIGN(target, expr)                                \
  do {                                                          \
    auto try_value_ = (expr);                                   \
    if (!try_value_) return Err(std::move(try_value_.error())); \
    target = std::move(*try_value_);                            \
  } while (false)

// In the object form person_key and name may be left out; bbox, embedding and ignored may not. In
// the array form all five elements must be there. The first bad field fails the whole record.
Result<FaceRecord> decode_face_record(const json& value) {
  auto fields = RecordFields::open(value, "FaceRecord", {"person_key", "name", "bbox", "embedding", "ignored"});
  if (!fields) return Err(std::move(fields.error()));
  FaceRecord face;
  TRY_ASSIGN(face.person_key, as_optional_text(fields->find(0, "person_key"), fields->where("person_key")));
  TRY_ASSIGN(face.name, as_optional_text(fields->find(1, "name"), fields->where("name")));
  const json* bbox = nullptr;
  TRY_ASSIGN(bbox, fields->required(2, "bbox"));
  if (!bbox->is_array() || bbox->size() != 4) {
    return Err(fields->where("bbox") + ": expected an array of 4 numbers, found " + bbox->dump());
  }
  // Exactly four elements were checked above, so the indexes stay within both arrays. Infinite
  // values are accepted on reading; face_scan_json is where they are filtered.
  for (std::size_t i = 0; i < 4; ++i) TRY_ASSIGN(face.bbox[i], as_f32((*bbox)[i], fields->where("bbox")));
  const json* embedding = nullptr;
  TRY_ASSIGN(embedding, fields->required(3, "embedding"));
  TRY_ASSIGN(embedding, as_list(*embedding, fields->where("embedding")));
  face.embedding.reserve(embedding->size());
  for (const auto& element : *embedding) {
    float f = 0;
    TRY_ASSIGN(f, as_f32(element, fields->where("embedding")));
    face.embedding.push_back(f);
  }
  const json* ignored = nullptr;
  TRY_ASSIGN(ignored, fields->required(4, "ignored"));
  TRY_ASSIGN(face.ignored, as_bool(*ignored, fields->where("ignored")));
  return face;
}

Result<ReviewTag> decode_review_tag(const json& value) {
  auto fields = RecordFields::open(value, "ReviewTag", {"concept_id", "score", "status"});
  if (!fields) return Err(std::move(fields.error()));
  ReviewTag tag;
  // One pointer serves each field in turn: required sets it, the converter reads it, and the next
  // field overwrites it.
  const json* v = nullptr;
  TRY_ASSIGN(v, fields->required(0, "concept_id"));
  TRY_ASSIGN(tag.concept_id, as_text(*v, fields->where("concept_id")));
  TRY_ASSIGN(v, fields->required(1, "score"));
  TRY_ASSIGN(tag.score, as_f32(*v, fields->where("score")));
  TRY_ASSIGN(v, fields->required(2, "status"));
  TRY_ASSIGN(tag.status, as_status(*v, fields->where("status")));
  return tag;
}

// std::isfinite is an overloaded name and cannot be passed to std::all_of directly; this gives it
// one plain signature.
bool finite(float f) { return std::isfinite(f); }

// The reading of one folder shared by both readers: `key` is the entry member, `decode` the
// record's decoder, `error_key` the message of a record that does not decode.
template <class Record, class Decode>
Result<std::vector<std::pair<std::string, Record>>, SidecarError> read_records(
    std::string_view folder, bool io_errors_fail, const char* key, const char* error_key, Decode decode) {
  std::vector<std::pair<std::string, Record>> records;
  auto bytes = read_sidecar_bytes(sidecar_path(folder));
  // Depending on the caller, a failed read is either an error or the same as no records. Text that
  // was read but is not valid JSON fails for both callers.
  if (!bytes) {
    if (io_errors_fail) return Err(sidecar_io_error(bytes.error()));
    return records;
  }
  if (!*bytes) return records;
  auto doc = parse_sidecar_text(**bytes);
  if (!doc) return Err(sidecar_message_error("sidecar.corrupt_json", doc.error()));
  // Valid JSON of an unexpected shape yields no records instead of an error, and an entry that is
  // not an object or lacks the member is passed over. Only a member that is present but does not
  // decode is an error.
  if (!doc->is_object()) return records;
  const auto files = doc->find("files");
  if (files == doc->end() || !files->is_object()) return records;
  for (auto it = files->begin(); it != files->end(); ++it) {
    if (!it->is_object()) continue;
    const auto member = it->find(key);
    if (member == it->end()) continue;
    auto record = decode(*member);
    // One bad record discards those already decoded, so a caller gets all of a folder's records or
    // none. The message starts with the file name from the entry's key.
    if (!record) return Err(sidecar_message_error(error_key, it.key() + ": " + record.error()));
    records.emplace_back(it.key(), std::move(*record));
  }
  return records;
}

template <class Record, class ToJson>
Result<std::optional<std::int64_t>, SidecarError> write_records(
    std::string_view folder, std::span<const std::pair<std::string, Record>> pairs, const char* key,
    ToJson to_json, std::string_view root) {
  // The names must keep the order of the pairs, since the step below finds its record by counting
  // calls and ignores the name it is given.
  std::vector<std::string> names;
  names.reserve(pairs.size());
  for (const auto& pair : pairs) names.push_back(pair.first);
  // Strict mode calls the step once per name, in order, or fails before writing; so the i-th call
  // belongs to the i-th pair.
  std::size_t next = 0;
  // Assigning to the entry's key replaces that one record whole and leaves the entry's other
  // members as they are.
  return update_sidecar(
      folder, names, SidecarUpdateMode::Strict,
      [&](const std::string&, json& entry) { entry[key] = to_json(pairs[next++].second); }, nullptr, root);
}

}  // namespace

// The words must stay the ones status_from_word accepts, or written tags would no longer decode. A
// value outside the enumeration comes out as "suggested".
std::string_view review_status_word(ReviewStatus status) {
  switch (status) {
    case ReviewStatus::Accepted: return "accepted";
    case ReviewStatus::Rejected: return "rejected";
    case ReviewStatus::Suggested: break;
  }
  return "suggested";
}

// The key list is also the element order of the array form, so reordering it would misread such
// records. The scan is not judged here: apply_annotations later skips a model_rev other than 1 and
// a size or mtime_ns that differs from the media row.
Result<FaceScan> decode_face_scan(const json& value) {
  auto fields = RecordFields::open(value, "FaceScan", {"size", "mtime_ns", "model_rev", "faces"});
  if (!fields) return Err(std::move(fields.error()));
  FaceScan scan;
  const json* v = nullptr;
  TRY_ASSIGN(v, fields->required(0, "size"));
  TRY_ASSIGN(scan.size, as_i64(*v, fields->where("size")));
  TRY_ASSIGN(v, fields->required(1, "mtime_ns"));
  TRY_ASSIGN(scan.mtime_ns, as_i64(*v, fields->where("mtime_ns")));
  TRY_ASSIGN(v, fields->required(2, "model_rev"));
  TRY_ASSIGN(scan.model_rev, as_u32(*v, fields->where("model_rev")));
  TRY_ASSIGN(v, fields->required(3, "faces"));
  TRY_ASSIGN(v, as_list(*v, fields->where("faces")));
  scan.faces.reserve(v->size());
  for (const auto& element : *v) {
    FaceRecord face;
    // A single face that does not decode fails the whole scan, and through read_records the
    // folder's face reading.
    TRY_ASSIGN(face, decode_face_record(element));
    scan.faces.push_back(std::move(face));
  }
  return scan;
}

// All five fields are required in both forms. As in decode_face_scan, the key order is the array
// form's order, and one bad tag fails the snapshot.
Result<AutoTagSnapshot> decode_auto_tag_snapshot(const json& value) {
  auto fields =
      RecordFields::open(value, "AutoTagSnapshot", {"size", "mtime_ns", "model_key", "vocab_rev", "tags"});
  if (!fields) return Err(std::move(fields.error()));
  AutoTagSnapshot snapshot;
  const json* v = nullptr;
  TRY_ASSIGN(v, fields->required(0, "size"));
  TRY_ASSIGN(snapshot.size, as_i64(*v, fields->where("size")));
  TRY_ASSIGN(v, fields->required(1, "mtime_ns"));
  TRY_ASSIGN(snapshot.mtime_ns, as_i64(*v, fields->where("mtime_ns")));
  TRY_ASSIGN(v, fields->required(2, "model_key"));
  TRY_ASSIGN(snapshot.model_key, as_text(*v, fields->where("model_key")));
  TRY_ASSIGN(v, fields->required(3, "vocab_rev"));
  TRY_ASSIGN(snapshot.vocab_rev, as_i64(*v, fields->where("vocab_rev")));
  TRY_ASSIGN(v, fields->required(4, "tags"));
  TRY_ASSIGN(v, as_list(*v, fields->where("tags")));
  snapshot.tags.reserve(v->size());
  for (const auto& element : *v) {
    ReviewTag tag;
    TRY_ASSIGN(tag, decode_review_tag(element));
    snapshot.tags.push_back(std::move(tag));
  }
  return snapshot;
}

// Writes the object form. Floats are widened to double, which is exact, so the value read back
// narrows to the same float: 0.1f is stored as 0.10000000149011612 and returns as 0.1f.
json face_scan_json(const FaceScan& scan) {
  json faces = json::array();
  for (const FaceRecord& face : scan.faces) {
    bool all_finite = std::all_of(std::begin(face.bbox), std::end(face.bbox), finite) &&
                      std::all_of(face.embedding.begin(), face.embedding.end(), finite);
    // A number that is not finite would be written as null, which as_f32 refuses, and that would
    // fail the reading of every face in the folder. Leaving out the one face keeps the rest
    // readable.
    if (!all_finite) continue;
    json bbox = json::array();
    for (float f : face.bbox) bbox.push_back(static_cast<double>(f));
    json embedding = json::array();
    for (float f : face.embedding) embedding.push_back(static_cast<double>(f));
    json record = json::object();
    record["bbox"] = std::move(bbox);
    record["embedding"] = std::move(embedding);
    record["ignored"] = face.ignored;
    // An absent name or key is written as an explicit null, which as_optional_text reads back as
    // no value.
    record["name"] = face.name ? json(*face.name) : json(nullptr);
    record["person_key"] = face.person_key ? json(*face.person_key) : json(nullptr);
    faces.push_back(std::move(record));
  }
  json value = json::object();
  value["faces"] = std::move(faces);
  value["model_rev"] = scan.model_rev;
  value["mtime_ns"] = scan.mtime_ns;
  value["size"] = scan.size;
  return value;
}

json auto_tag_snapshot_json(const AutoTagSnapshot& snapshot) {
  json tags = json::array();
  for (const ReviewTag& tag : snapshot.tags) {
    // Dropped for the same reason as a face with a non-finite number: a null score would make the
    // folder's tags undecodable.
    if (!finite(tag.score)) continue;
    json record = json::object();
    record["concept_id"] = tag.concept_id;
    record["score"] = static_cast<double>(tag.score);
    record["status"] = std::string(review_status_word(tag.status));
    tags.push_back(std::move(record));
  }
  json value = json::object();
  value["model_key"] = snapshot.model_key;
  value["mtime_ns"] = snapshot.mtime_ns;
  value["size"] = snapshot.size;
  value["tags"] = std::move(tags);
  value["vocab_rev"] = snapshot.vocab_rev;
  return value;
}

Result<std::vector<std::pair<std::string, FaceScan>>, SidecarError> read_sidecar_face_scans(
    std::string_view folder) {
  // The false means that a sidecar that cannot be read gives an empty list, so callers who must
  // tell the two apart have to test the read themselves, as gather_sidecar_snapshots does.
  return read_records<FaceScan>(folder, false, "face_scan", "sidecar.invalid_face_data",
                                [](const json& v) { return decode_face_scan(v); });
}

Result<std::vector<std::pair<std::string, AutoTagSnapshot>>, SidecarError> read_sidecar_auto_tags(
    std::string_view folder) {
  // Unlike the face reader, this one reports a failed read as an error.
  return read_records<AutoTagSnapshot>(folder, true, "auto_tags", "sidecar.invalid_auto_tag_data",
                                       [](const json& v) { return decode_auto_tag_snapshot(v); });
}

Result<std::optional<std::int64_t>, SidecarError> write_sidecar_face_scan(
    std::string_view folder, std::span<const std::pair<std::string, FaceScan>> scans, std::string_view root) {
  return write_records(folder, scans, "face_scan", face_scan_json, root);
}

Result<std::optional<std::int64_t>, SidecarError> write_sidecar_auto_tags(
    std::string_view folder, std::span<const std::pair<std::string, AutoTagSnapshot>> snapshots,
    std::string_view root) {
  return write_records(folder, snapshots, "auto_tags", auto_tag_snapshot_json, root);
}

}  // namespace torvel
