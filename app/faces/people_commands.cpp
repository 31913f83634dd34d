/*
 * Answers the commands on faces and people, turning each call into JSON or an error text. The
 * listings and the status read through a read-only connection opened for the call. The four edits
 * share run_people_edit, which writes to the database, then rewrites sidecars, then sends the
 * events. Starting and stopping a scan only moves flags of the FaceState and at most creates the
 * worker thread, which does the scanning on its own. people_command_rows ties the command names to
 * the handlers.
 */
#include "app/faces/people_commands.h"

#include <tuple>

#include "app/app_state.h"
#include "app/commands/command_args.h"
#include "app/faces/face_assets.h"
#include "app/faces/face_state.h"
#include "app/options/options_service.h"
#include "indexer/faces/face_sidecars.h"
#include "indexer/faces/face_write.h"
#include "library/core/json_writer.h"
#include "library/db/open.h"
#include "library/faces/face_listings.h"
#include "library/faces/face_store.h"
#include "library/faces/people_edits.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

Result<std::shared_ptr<AppState>> app_state(CommandCall& call) { return call.state(); }

// A missing face state becomes an error here, so callers may dereference the result without a
// check. stop_face_scan_command tests the pointer itself instead, because stopping with no face
// state is answered as a success.
Result<std::shared_ptr<FaceState>> faces_of(const AppState& state) {
  if (!state.faces) return Err(localised("app.face_lock_unavailable"));
  return state.faces;
}

// ---- status and control ----

Result<CommandAnswer> face_status_command(CommandCall& call) {
  auto state = app_state(call);
  if (!state) return Err(std::move(state.error()));
  auto faces = faces_of(**state);
  if (!faces) return Err(std::move(faces.error()));
  FaceStatus status;
  // Takes a copy, so that the file checks and the database read below run without the status lock,
  // which the worker takes for every photo it saves. With a poisoned lock the answer starts from
  // the empty defaults.
  if (auto held = (*faces)->status.lock()) status = **held;
  // Files in place count as available even before the first run. With a file missing, available
  // stays as the last run left it, and the message is filled in only when no other error is shown,
  // so a run's own failure text is not covered up.
  if (!first_missing_face_file(face_asset_paths((*faces)->assets_dir, (*faces)->installed_runtimes))) {
    status.available = true;
  } else if (!status.error) {
    status.error = LocalText::message("app.face_models_missing");
  }
  // The database's counts replace those of the status, which may be stale or still zero. With 7,
  // 7, 7 in the status and a library of two photos, one scanned with one face, the answer is
  // processed 1, total 2, detected 1. If the read fails, the status numbers stay.
  if (auto conn = open_library_db_readonly((*state)->library.paths.library_db)) {
    if (auto counts = face_scan_counts(*conn)) {
      status.processed = counts->processed;
      status.total = counts->total;
      status.detected = counts->detected;
    }
  }
  return CommandAnswer::json(face_status_json(status, requested_locale(call)));
}

Result<CommandAnswer> start_face_scan_command(CommandCall& call) {
  auto state = app_state(call);
  if (!state) return Err(std::move(state.error()));
  bool enabled = false;
  {
    // The block gives up the options lock before the face state is touched; only the one setting
    // is carried out of it.
    auto options = (*state)->options->current.lock();
    if (!options) return Err(std::string(kPoisonedLockText));
    enabled = (*options)->face_detection_enabled;
  }
  if (!enabled) return Err(localised("app.face_detection_disabled"));
  auto faces = faces_of(**state);
  if (!faces) return Err(std::move(faces.error()));
  // Tested before the flags below change, so that a refused start leaves the user's stop in force.
  // start_face_worker tests again under the control lock, which is the check that counts against a
  // shutdown beginning in between.
  if ((*faces)->shutting_down.load()) {
    return Err(localised("app.face_run_failed", {{"error", "application is shutting down"}}));
  }
  (*faces)->user_stopped = false;
  (*faces)->rescan_requested = true;
  // With a run already active this succeeds without a new thread, and rescan_requested makes that
  // run start another when it ends. This also covers a start soon after a stop: the old run still
  // ends, then the follow-up begins. With no run, the flag is cleared as the thread is started.
  if (auto started = start_face_worker(*faces); !started) return Err(std::move(started.error()));
  return CommandAnswer::json("null");
}

Result<CommandAnswer> stop_face_scan_command(CommandCall& call) {
  auto state = app_state(call);
  if (!state) return Err(std::move(state.error()));
  // user_stopped goes first: were stop set before it, a run ending at once with a rescan pending
  // could still find user_stopped false and start again. Nothing waits for the run, so the status
  // may show it running for a while after the answer.
  if ((*state)->faces) {
    (*state)->faces->user_stopped = true;
    (*state)->faces->stop = true;
  }
  return CommandAnswer::json("null");
}

// ---- listings ----

Result<CommandAnswer> list_people_command(CommandCall& call) {
  auto state = app_state(call);
  if (!state) return Err(std::move(state.error()));
  auto conn = open_library_db_readonly((*state)->library.paths.library_db);
  if (!conn) return Err(conn.error().text());
  auto rows = query_people(*conn);
  if (!rows) return Err(rows.error().text());
  // Writing begins only once the query has succeeded, so a failure is answered as an error and not
  // as half an array.
  JsonWriter w;
  w.begin_array();
  for (const PersonRow& r : *rows) {
    w.begin_object();
    w.key("id").value(r.id);
    w.key("name");
    w.value(r.name);
    w.key("face_count").value(static_cast<std::uint64_t>(r.face_count));
    w.key("photo_count").value(static_cast<std::uint64_t>(r.photo_count));
    w.key("representative_face_id");
    w.value(r.representative_face_id);
    w.end_object();
  }
  w.end_array();
  return CommandAnswer::json(w.take());
}

struct ListFacesArgs {
  std::optional<std::int64_t> person_id;
  bool include_ignored = false;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> offset;
  // Ties the keys of the call's JSON to the members. These keys are camelCase while those of the
  // answers are snake_case; callers depend on both spellings.
  static auto fields() {
    return std::tuple{arg_field("personId", &ListFacesArgs::person_id),
                      arg_field("includeIgnored", &ListFacesArgs::include_ignored),
                      arg_field("limit", &ListFacesArgs::limit), arg_field("offset", &ListFacesArgs::offset)};
  }
};

Result<CommandAnswer> list_faces_command(CommandCall& call) {
  auto args = call.args<ListFacesArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = app_state(call);
  if (!state) return Err(std::move(state.error()));
  auto conn = open_library_db_readonly((*state)->library.paths.library_db);
  if (!conn) return Err(conn.error().text());
  AppOptions options;
  {
    // Copies the options so that their lock is not held during the queries below.
    auto held = (*state)->options->current.lock();
    if (!held) return Err(std::string(kPoisonedLockText));
    options = **held;
  }
  // No limit gives 100 rows and 1000 is cut to 500, while 0 is kept and gives an empty list.
  const std::uint32_t limit = args->limit ? std::min<std::uint32_t>(*args->limit, 500) : 100;
  auto rows = query_faces(*conn, args->person_id, args->include_ignored, limit, args->offset.value_or(0));
  if (!rows) return Err(rows.error().text());
  // The threshold comes from the options and not from the FaceState's copy, so listing needs no
  // face state. For faces at similarity 0.7 and 0.5 to a named one, a setting of 0 suggests the
  // person for both and 100 only for the first.
  const float threshold = face_similarity_threshold(options.face_suggestion_threshold);
  if (auto done = attach_face_suggestions(*conn, *rows, options.face_suggestions_enabled, threshold); !done) {
    return Err(done.error().text());
  }
  JsonWriter w;
  w.begin_array();
  for (const FaceRow& r : *rows) {
    w.begin_object();
    w.key("id").value(r.id);
    w.key("media_id").value(r.media_id);
    w.key("person_id");
    w.value(r.person_id);
    w.key("person_name");
    w.value(r.person_name);
    w.key("suggested_person_id");
    w.value(r.suggested_person_id);
    w.key("suggested_person_name");
    w.value(r.suggested_person_name);
    // The four numbers stand in the order x, y, width, height.
    w.key("bbox").begin_array();
    for (float v : r.bbox) w.value_f32(v);  // a value that is not finite is written as null
    w.end_array();
    w.key("ignored").value(r.ignored);
    w.end_object();
  }
  w.end_array();
  return CommandAnswer::json(w.take());
}

// ---- edits ----

// The course every edit shares: the face write (face_write.h) on a connection it opens, then the
// sidecars and the two events with face_update_lock still held.
template <class Edit, class Sidecars>
Result<CommandAnswer> run_people_edit(CommandCall& call, Edit&& edit, Sidecars&& sidecars) {
  auto state = app_state(call);
  if (!state) return Err(std::move(state.error()));
  const LibraryPaths& paths = (*state)->library.paths;
  Connection conn;
  // The write comes first and this step follows it, since the sidecars are made from what the
  // database then holds. Both lambdas are borrowed from the caller's frame and used before this
  // function returns.
  auto edited = write_face_data(conn, edit, &paths.library_db, [&]() -> Status<std::string> {
    // A sidecar failure ends the step here, before the events are sent.
    if (auto written = sidecars(paths); !written) return written;
    // Without a shell there is nobody to notify, and the edit still succeeds.
    if (Shell* shell = (*state)->shell) {
      (void)shell->emit("people-changed", "true");
      (void)shell->emit("library-changed", "true");
    }
    return Ok();
  });
  if (!edited) return Err(std::move(edited.error()));
  return CommandAnswer::json("null");
}

struct NamePersonArgs {
  std::int64_t person_id = 0;
  std::string name;
  static auto fields() {
    return std::tuple{arg_field("personId", &NamePersonArgs::person_id), arg_field("name", &NamePersonArgs::name)};
  }
};

// A person's name concerns every photo that person appears in, so this edit looks up a whole list
// of photos, where the edits of a single face rewrite the sidecar for that face alone.
Result<CommandAnswer> name_person_command(CommandCall& call) {
  auto args = call.args<NamePersonArgs>();
  if (!args) return Err(std::move(args.error()));
  return run_people_edit(
      call, [&](Connection& conn) { return rename_person(conn, args->person_id, args->name); },
      [&](const LibraryPaths& paths) -> Status<std::string> {
        std::vector<std::int64_t> media;
        {
          // The inner block drops the reading connection before the sidecars are written; only the
          // list of photos outlives it.
          auto conn = open_library_db_readonly(paths.library_db);
          if (!conn) return Err(conn.error().text());
          auto read = query_person_media(*conn, args->person_id);
          if (!read) return Err(read.error().text());
          media = std::move(*read);
        }
        return save_face_sidecars(paths.library_db, media);
      });
}

struct NameFaceArgs {
  std::int64_t face_id = 0;
  std::string name;
  static auto fields() {
    return std::tuple{arg_field("faceId", &NameFaceArgs::face_id), arg_field("name", &NameFaceArgs::name)};
  }
};

struct IgnoreFaceArgs {
  std::int64_t face_id = 0;
  bool ignored = false;
  static auto fields() {
    return std::tuple{arg_field("faceId", &IgnoreFaceArgs::face_id),
                      arg_field("ignored", &IgnoreFaceArgs::ignored)};
  }
};

struct AssignFaceArgs {
  std::int64_t face_id = 0;
  // May be left out of the call; the empty value is handed to assign_face_to_person as it is.
  std::optional<std::int64_t> person_id;
  static auto fields() {
    return std::tuple{arg_field("faceId", &AssignFaceArgs::face_id),
                      arg_field("personId", &AssignFaceArgs::person_id)};
  }
};

// Makes the sidecar step for the edits of one face. The id is captured by value, so the returned
// function does not depend on the caller's arguments.
template <class F>
auto face_sidecar(std::int64_t face_id) {
  return [face_id](const LibraryPaths& paths) { return save_face_sidecar_for_face(paths.library_db, face_id); };
}

Result<CommandAnswer> name_face_command(CommandCall& call) {
  auto args = call.args<NameFaceArgs>();
  if (!args) return Err(std::move(args.error()));
  return run_people_edit(
      call, [&](Connection& conn) { return create_named_person_from_face(conn, args->face_id, args->name); },
      face_sidecar<void>(args->face_id));
}

// One command serves both directions, since the wanted state comes with the call.
Result<CommandAnswer> ignore_face_command(CommandCall& call) {
  auto args = call.args<IgnoreFaceArgs>();
  if (!args) return Err(std::move(args.error()));
  return run_people_edit(
      call, [&](Connection& conn) { return set_face_ignored(conn, args->face_id, args->ignored); },
      face_sidecar<void>(args->face_id));
}

Result<CommandAnswer> assign_face_command(CommandCall& call) {
  auto args = call.args<AssignFaceArgs>();
  if (!args) return Err(std::move(args.error()));
  return run_people_edit(
      call, [&](Connection& conn) { return assign_face_to_person(conn, args->face_id, args->person_id); },
      face_sidecar<void>(args->face_id));
}

}  // namespace

// The handlers are local to this source file, so a command can be reached only through its row
// here. All rows run on the main thread, which is why a handler should stay short and leave long
// work to the face worker.
std::vector<CommandSpec> people_command_rows() {
  return {
      {"assign_face", CommandRuns::Main, assign_face_command},
      {"face_status", CommandRuns::Main, face_status_command},
      {"ignore_face", CommandRuns::Main, ignore_face_command},
      {"list_faces", CommandRuns::Main, list_faces_command},
      {"list_people", CommandRuns::Main, list_people_command},
      {"name_face", CommandRuns::Main, name_face_command},
      {"name_person", CommandRuns::Main, name_person_command},
      {"start_face_scan", CommandRuns::Main, start_face_scan_command},
      {"stop_face_scan", CommandRuns::Main, stop_face_scan_command},
  };
}

}  // namespace torvel
