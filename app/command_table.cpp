// The application's command table: every command name the program knows, where its body runs,
// and the body once the command is built. A command's subsystem puts its body in its row; a row
// whose body is still nullptr is declined like an unknown name.
#include "app/annotation_commands.h"
#include "app/command_dispatch.h"
#include "app/option_commands.h"
#include "app/thumbnail_commands.h"
#include "app/video_commands.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

// A thumbnail command on the services record of the published state; the record stays alive
// for the whole call, task commands included.
template <Result<CommandAnswer> (*Body)(CommandCall&, ThumbnailServices&)>
Result<CommandAnswer> on_thumbnails(CommandCall& call) {
  // The state is looked up on each call, not when the table is built, so a row can exist before
  // the state is published. In a Task row this line runs inside the task, so it sees the state as
  // it is when the task starts and not when the request was dispatched.
  auto state = call.state();
  // The text goes out unchanged, because the dispatcher passes a body's failure straight to the
  // reply. This check must precede the next line, which dereferences the result.
  if (!state) return Err(std::move(state.error()));
  // A copy of the shared pointer, not a reference into the state: Body receives only a plain
  // reference, and this local is what keeps the record alive until Body returns. Work that Body
  // leaves running after its return is not covered by it.
  const std::shared_ptr<ThumbnailServices> services = (*state)->thumbnails;
  // A published state may still carry no record. The text follows the process locale; a "locale"
  // argument in the request is not consulted here.
  if (!services) return Err(translate_message(current_locale(), "indexer.thumbnail_builder_stopped"));
  // Body is a template argument, so each on_thumbnails<...> is an ordinary function taking only
  // the call, which is the shape a table row stores. An exception from Body passes through here
  // and is turned into a failure answer by the dispatcher.
  return Body(call, *services);
}

}  // namespace

// Built on the first call, once even if several threads arrive together, and the same object
// afterwards. Static storage matters: a dispatched task keeps a bare pointer to its row, so a
// table with a shorter life would leave that pointer dangling.
const CommandTable& app_command_table() {
  // Row order does not affect which command runs as long as names are unique; of two equal names
  // the earlier row would win. Lookup goes by length first: "rotate" has 6 characters, so it is
  // compared with "config", "export" and "report" before its own row matches. A name longer than
  // 40 characters would be stored but not found; the longest here has 29. Choose Main only for a
  // body that may hold up the main thread until it returns, and Task for one that waits on the
  // blocking pool.
  static const CommandTable table(std::vector<CommandSpec>{
      {"add_folder", CommandRuns::Main, nullptr},
      {"apply_folder_manager", CommandRuns::Main, nullptr},
      {"assign_face", CommandRuns::Main, nullptr},
      {"auto_edit", CommandRuns::Main, nullptr},
      {"auto_tag_counts", CommandRuns::Task, nullptr},
      {"auto_tag_status", CommandRuns::Main, nullptr},
      {"camera_info", CommandRuns::Task, nullptr},
      {"cancel_duplicate_review", CommandRuns::Main, nullptr},
      {"clear_thumbnail_cache", CommandRuns::Task, on_thumbnails<clear_thumbnail_cache_command>},
      {"config", CommandRuns::Main, nullptr},
      {"duplicate_review_action", CommandRuns::Task, nullptr},
      {"duplicate_review_groups", CommandRuns::Main, nullptr},
      {"duplicate_review_status", CommandRuns::Main, nullptr},
      {"edit_history", CommandRuns::Main, nullptr},
      {"edit_tables", CommandRuns::Main, nullptr},
      {"edit_tag", CommandRuns::Main, edit_tag_command},
      {"effect_previews", CommandRuns::Task, nullptr},
      {"export", CommandRuns::Task, nullptr},
      {"face_status", CommandRuns::Main, nullptr},
      {"fast_index_status", CommandRuns::Main, nullptr},
      {"fast_index_supported", CommandRuns::Main, nullptr},
      {"folder_children", CommandRuns::Task, nullptr},
      {"folder_manager_settings", CommandRuns::Main, nullptr},
      {"folders", CommandRuns::Task, nullptr},
      {"get_app_options", CommandRuns::Main, get_app_options_command},
      {"grid", CommandRuns::Task, nullptr},
      {"ignore_face", CommandRuns::Main, nullptr},
      {"list_auto_tags", CommandRuns::Task, nullptr},
      {"list_faces", CommandRuns::Main, nullptr},
      {"list_people", CommandRuns::Main, nullptr},
      {"managed_media_path", CommandRuns::Task, nullptr},
      {"media_info", CommandRuns::Main, nullptr},
      {"name_face", CommandRuns::Main, nullptr},
      {"name_person", CommandRuns::Main, nullptr},
      {"notify_library_interaction", CommandRuns::Main, nullptr},
      {"open_folder_in_explorer", CommandRuns::Task, nullptr},
      {"open_media", CommandRuns::Task, nullptr},
      {"photo_ids_under_roots", CommandRuns::Main, nullptr},
      {"prepare_auto_tag_model", CommandRuns::Main, nullptr},
      {"prepare_video", CommandRuns::Task, prepare_video_command},
      {"prioritize", CommandRuns::Main, on_thumbnails<prioritize_command>},
      {"refresh_folder_thumbnails", CommandRuns::Task, on_thumbnails<refresh_folder_thumbnails_command>},
      {"report", CommandRuns::Main, nullptr},
      {"reset_photo_edits", CommandRuns::Task, nullptr},
      {"retry_failed_video_thumbnails", CommandRuns::Main, on_thumbnails<retry_failed_video_thumbnails_command>},
      {"retry_setup_scans", CommandRuns::Main, nullptr},
      {"review_auto_tags", CommandRuns::Task, nullptr},
      {"rotate", CommandRuns::Main, rotate_command},
      {"semantic_search", CommandRuns::Task, nullptr},
      {"set_app_options", CommandRuns::Main, set_app_options_command},
      {"set_auto_tag_status", CommandRuns::Task, nullptr},
      {"set_edit", CommandRuns::Main, nullptr},
      {"set_fast_index_enabled", CommandRuns::Task, nullptr},
      {"set_import_paused", CommandRuns::Main, nullptr},
      {"set_interactive_throttle", CommandRuns::Main, nullptr},
      {"set_media_sort", CommandRuns::Main, set_media_sort_command},
      {"set_rating", CommandRuns::Main, set_rating_command},
      {"set_star", CommandRuns::Main, set_star_command},
      {"set_thumbnail_label", CommandRuns::Main, set_thumbnail_label_command},
      {"set_thumbnail_paused", CommandRuns::Main, on_thumbnails<set_thumbnail_paused_command>},
      {"shutdown_status", CommandRuns::Main, nullptr},
      {"start_auto_tag_scan", CommandRuns::Main, nullptr},
      {"start_duplicate_review", CommandRuns::Main, nullptr},
      {"start_face_scan", CommandRuns::Main, nullptr},
      {"startup_ready", CommandRuns::Main, nullptr},
      {"stop_auto_tag_scan", CommandRuns::Main, nullptr},
      {"stop_face_scan", CommandRuns::Main, nullptr},
      {"thumbnail_labels", CommandRuns::Task, nullptr},
      {"timeline", CommandRuns::Task, nullptr},
      {"worker_pause_status", CommandRuns::Main, on_thumbnails<worker_pause_status_command>},
  });
  // The table is const and its rows are not changed after construction, so row pointers obtained
  // from find stay valid and reading it needs no lock.
  return table;
}

}  // namespace torvel
