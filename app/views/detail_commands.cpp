// The single-item commands: one read-only connection per call, nothing written.
#include "app/views/detail_commands.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "app/commands/command_answers.h"
#include "indexer/edit/edit.h"
#include "indexer/edit/edit_tables.h"
#include "indexer/metadata/camera_info.h"
#include "library/auto_tags/concept_catalogue.h"
#include "library/auto_tags/auto_tag_reader.h"
#include "library/catalog/media_details.h"
#include "library/core/json_writer.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

// Answers questions about stored items as JSON. Each command reads its arguments, then the
// application state, then the data, and starts writing JSON only once the reads that can fail it
// are done. media_info does its database work inline on the main thread, while the other two hand
// theirs to the blocking pool with their own copies of paths and arguments. The argument records
// list their JSON names in fields(), which call.args reads by.
struct IdArgs {
  std::int64_t id = 0;
  static constexpr auto fields() { return std::tuple{arg_field("id", &IdArgs::id)}; }
};

// The optional members stay empty here when absent; thumbnail_labels_command picks the defaults,
// no tags and "ja".
struct LabelArgs {
  std::vector<std::int64_t> ids;
  std::optional<bool> include_tags;
  std::optional<std::string> locale;
  static constexpr auto fields() {
    return std::tuple{arg_field("ids", &LabelArgs::ids), arg_field("includeTags", &LabelArgs::include_tags),
                      arg_field("locale", &LabelArgs::locale)};
  }
};

struct CameraArgs {
  std::int64_t id = 0;
  std::optional<std::string> locale;
  static constexpr auto fields() {
    return std::tuple{arg_field("id", &CameraArgs::id), arg_field("locale", &CameraArgs::locale)};
  }
};

// The stored edit as the panel reads it: the record of media.edit, or the neutral record when there
// is none or it does not read as one.
Edit stored_edit(const std::optional<std::string>& stored) {
  if (!stored) return Edit{};
  return edit_params_from_json(*stored).value_or(Edit{});
}

// A stored pixel size as a caption shows it: none unless 1..4294967295.
void caption_size(JsonWriter& w, std::int64_t v) {
  // The caller has already written the key, so both branches must write exactly one value. 1920 is
  // written as it is; 0, -1 and 4294967296 become null.
  if (v > 0 && v <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    w.value(v);
  } else {
    w.null();
  }
}

}  // namespace

// Gathers the row, the sprite sample and the auto tags first, then writes them as one object.
// paths is a reference into the state, so the local state must outlive its last use.
Result<CommandAnswer> media_info_command(CommandCall& call) {
  auto args = call.args<IdArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  const LibraryPaths& paths = (*state)->library.paths;
  auto conn = open_library_db_readonly(paths.library_db);
  if (!conn) return Err(conn.error().text());
  auto info = query_media_info(*conn, args->id);
  if (!info) return Err(info.error().text());
  std::optional<SpriteSample> sprite;
  // A failure to open or read thumbs.db is dropped on purpose: sprite stays empty, and
  // sprite_sample_span works from that and the row's duration.
  if (auto thumbs = open_thumbs_db_readonly(paths.thumbs_db)) {
    if (auto read = read_sprite_sample_duration(*thumbs, args->id)) sprite = *read;
  }
  const std::int64_t one_id[] = {args->id};
  auto concepts = auto_tag_concepts();
  if (!concepts) return Err(std::move(concepts.error()));
  // The loader takes a list of ids, hence the array of one. The labels are asked for in "ja"
  // whatever the process locale is.
  auto auto_tags = load_auto_tags_for_media(*conn, one_id, "ja", *concepts);
  if (!auto_tags) return Err(auto_tags.error().text());
  // The query has succeeded but found no item, which is the answer null and not an error. As this
  // comes after the tag load, a catalogue or tag failure is reported even for an unknown id.
  if (!*info) return CommandAnswer::json("null");
  const MediaInfoRow& row = **info;
  JsonWriter w;
  w.begin_object();
  w.key("filename").value(row.filename);
  w.key("folder").value(row.folder);
  w.key("width").value(row.width);
  w.key("height").value(row.height);
  w.key("taken_at").value(row.taken_at);
  w.key("camera").value(row.camera);
  w.key("size").value(row.size);
  w.key("duration_ms").value(row.duration_ms);
  w.key("sample_duration_ms").value(sprite_sample_span(sprite, row.duration_ms));
  w.key("tags").begin_array();
  for (const std::string& tag : row.tags) w.value(tag);
  w.end_array();
  w.key("auto_tags").begin_array();
  for (const MediaAutoTag& tag : *auto_tags) {
    // Only accepted tags get past this line, which is why the status below can be a constant.
    if (tag.status != AutoTagStatus::Accepted) continue;
    w.begin_object();
    w.key("media_id").value(tag.media_id);
    w.key("concept_id").value(tag.concept_id);
    w.key("label").value(tag.label);
    w.key("score").value_f32(static_cast<float>(tag.score));
    w.key("status").value("accepted");
    w.end_object();
  }
  w.end_array();
  // The edit as stored, not sanitized, with the live-preview tables of that same record.
  const Edit edit = stored_edit(row.edit);
  // serialize_edit already gives JSON text, so it goes in raw; written as a value it would become
  // a quoted string.
  w.key("edit").raw(serialize_edit(edit));
  w.key("filter");
  write_edit_tables(w, compute_edit_tables(edit));
  w.end_object();
  return CommandAnswer::json(w.take());
}

// The worker opens its own connection and owns its path and arguments, so it touches neither the
// call nor the state. The captions come back as plain data and are written as JSON after the pool
// is done.
Result<CommandAnswer> thumbnail_labels_command(CommandCall& call) {
  auto args = call.args<LabelArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  const std::filesystem::path db = (*state)->library.paths.library_db;
  // Two results are nested here, that of the pool call and that of the lambda. unwrap folds them
  // into one, so the single check on labels covers both.
  auto labels = unwrap(call.blocking([db, args = std::move(*args)]() -> Result<std::vector<ThumbnailLabel>> {
    auto conn = open_library_db_readonly(db);
    if (!conn) return Err(conn.error().text());
    auto concepts = auto_tag_concepts();
    if (!concepts) return Err(std::move(concepts.error()));
    // An absent locale means "ja" here, not the process locale as in camera_info_command.
    auto found = query_media_dimensions(*conn, args.ids, args.include_tags.value_or(false),
                                        args.locale.value_or("ja"), *concepts);
    if (!found) {
      // The error holds one of two kinds. The limit text follows the process locale, not the
      // requested one. std::get below throws on any other kind, so a third one would need its own
      // branch before it.
      if (auto* limit = std::get_if<ThumbnailLabelsLimitExceeded>(&found.error())) {
        return Err(limit->text(current_locale()));
      }
      return Err(std::get<DbError>(found.error()).text());
    }
    return std::move(*found);
  }));
  if (!labels) return Err(std::move(labels.error()));
  JsonWriter w;
  w.begin_array();
  for (const ThumbnailLabel& label : *labels) {
    w.begin_object();
    w.key("id").value(label.id);
    w.key("filename").value(label.filename);
    w.key("width");
    caption_size(w, label.width);
    w.key("height");
    caption_size(w, label.height);
    w.key("tags").begin_array();
    for (const std::string& tag : label.tags) w.value(tag);
    w.end_array();
    w.end_object();
  }
  w.end_array();
  return CommandAnswer::json(w.take());
}

Result<CommandAnswer> camera_info_command(CommandCall& call) {
  auto args = call.args<CameraArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  // Absent, the locale is "en" for an "en" process and "ja" for any other. A locale that is given
  // is kept as it is, so an empty string counts as given and is refused by the next check.
  const std::string locale = args->locale.value_or(current_locale() == "en" ? "en" : "ja");
  if (locale != "ja" && locale != "en") return Err(translate_message(current_locale(), "options.invalid_locale"));
  const LibraryPaths paths = (*state)->library.paths;
  const std::int64_t id = args->id;
  auto rows = call.blocking([paths, id, locale] {
    auto path = media_path(paths, id);
    // A failed path lookup and an unknown item both end as an empty list, so the caller gets []
    // and cannot tell them apart.
    if (!path || !*path) return std::vector<CameraInfoRow>{};
    return camera_info_rows(**path, locale);
  });
  if (!rows) return Err(std::move(rows.error()));
  JsonWriter w;
  w.begin_array();
  for (const CameraInfoRow& row : *rows) w.begin_array().value(row.first).value(row.second).end_array();
  w.end_array();
  return CommandAnswer::json(w.take());
}

// The run mode goes with the body: the two Task commands wait on call.blocking, while media_info
// never leaves its thread.
std::vector<CommandSpec> detail_command_rows() {
  return {
      {"camera_info", CommandRuns::Task, camera_info_command},
      {"media_info", CommandRuns::Main, media_info_command},
      {"thumbnail_labels", CommandRuns::Task, thumbnail_labels_command},
  };
}

}  // namespace torvel
