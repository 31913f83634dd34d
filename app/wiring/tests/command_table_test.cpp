// The application's command table as a whole: the full list of the program's 70 command names
// with where each runs. The joined table must hold exactly these, each once (a row given by two
// subsystems would show up twice), and a row without a body must be declined as an unknown name is.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/command_dispatch.h"
#include "app/wiring/command_table.h"
#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

// Checks the joined command table against a hand-written list of names, and checks how a command
// without a body is answered. The first test compares both ways: no table row may be repeated or
// missing from the list, and each listed name must be found with the expected place to run. The
// second sends the names of rows without a body through the dispatcher on a headless shell and
// expects a failure. Both tests read the one list, so adding, removing or moving a command means
// changing it too.
struct Name {
  const char* name;
  CommandRuns runs;
};

const std::vector<Name> kAllCommands = {
    {"add_folder", CommandRuns::Main},
    {"apply_folder_manager", CommandRuns::Main},
    {"assign_face", CommandRuns::Main},
    {"auto_edit", CommandRuns::Main},
    {"auto_tag_counts", CommandRuns::Task},
    {"auto_tag_status", CommandRuns::Main},
    {"camera_info", CommandRuns::Task},
    {"cancel_duplicate_review", CommandRuns::Main},
    {"clear_thumbnail_cache", CommandRuns::Task},
    {"config", CommandRuns::Main},
    {"duplicate_review_action", CommandRuns::Task},
    {"duplicate_review_groups", CommandRuns::Main},
    {"duplicate_review_status", CommandRuns::Main},
    {"edit_history", CommandRuns::Main},
    {"edit_tables", CommandRuns::Main},
    {"edit_tag", CommandRuns::Main},
    {"effect_previews", CommandRuns::Task},
    {"export", CommandRuns::Task},
    {"face_status", CommandRuns::Main},
    {"fast_index_status", CommandRuns::Main},
    {"fast_index_supported", CommandRuns::Main},
    {"folder_children", CommandRuns::Task},
    {"folder_manager_settings", CommandRuns::Main},
    {"folders", CommandRuns::Task},
    {"get_app_options", CommandRuns::Main},
    {"grid", CommandRuns::Task},
    {"ignore_face", CommandRuns::Main},
    {"list_auto_tags", CommandRuns::Task},
    {"list_faces", CommandRuns::Main},
    {"list_people", CommandRuns::Main},
    {"managed_media_path", CommandRuns::Task},
    {"media_info", CommandRuns::Main},
    {"name_face", CommandRuns::Main},
    {"name_person", CommandRuns::Main},
    {"notify_library_interaction", CommandRuns::Main},
    {"open_folder_in_explorer", CommandRuns::Task},
    {"open_media", CommandRuns::Task},
    {"photo_ids_under_roots", CommandRuns::Main},
    {"prepare_auto_tag_model", CommandRuns::Main},
    {"prepare_video", CommandRuns::Task},
    {"prioritize", CommandRuns::Main},
    {"refresh_folder_thumbnails", CommandRuns::Task},
    {"report", CommandRuns::Main},
    {"reset_photo_edits", CommandRuns::Task},
    {"retry_failed_video_thumbnails", CommandRuns::Main},
    {"retry_setup_scans", CommandRuns::Main},
    {"review_auto_tags", CommandRuns::Task},
    {"rotate", CommandRuns::Main},
    {"semantic_search", CommandRuns::Task},
    {"set_app_options", CommandRuns::Main},
    {"set_auto_tag_status", CommandRuns::Task},
    {"set_edit", CommandRuns::Main},
    {"set_fast_index_enabled", CommandRuns::Task},
    {"set_import_paused", CommandRuns::Main},
    {"set_interactive_throttle", CommandRuns::Main},
    {"set_media_sort", CommandRuns::Main},
    {"set_rating", CommandRuns::Main},
    {"set_star", CommandRuns::Main},
    {"set_thumbnail_label", CommandRuns::Main},
    {"set_thumbnail_paused", CommandRuns::Main},
    {"shutdown_status", CommandRuns::Main},
    {"start_auto_tag_scan", CommandRuns::Main},
    {"start_duplicate_review", CommandRuns::Main},
    {"start_face_scan", CommandRuns::Main},
    {"startup_ready", CommandRuns::Main},
    {"stop_auto_tag_scan", CommandRuns::Main},
    {"stop_face_scan", CommandRuns::Main},
    {"thumbnail_labels", CommandRuns::Task},
    {"timeline", CommandRuns::Task},
    {"worker_pause_status", CommandRuns::Main},
};

TEST(CommandTable, HoldsEveryCommandNameOnceWithWhereItRuns) {
  // The count and the duplicate check work together: if one name were replaced by a second copy of
  // another, the size would still be 70 but the set would hold 69 names.
  ASSERT_EQ(kAllCommands.size(), 70u);
  std::set<std::string> listed;
  for (const Name& n : kAllCommands) EXPECT_TRUE(listed.insert(n.name).second) << "listed twice: " << n.name;

  const CommandTable& table = app_command_table();
  std::set<std::string> in_table;
  for (const CommandSpec& row : table.rows()) {
    // A repeated name makes insert return false in second. These are EXPECT checks, so one run
    // reports all the offending rows.
    EXPECT_TRUE(in_table.insert(row.name).second) << "two rows for " << row.name;
    EXPECT_EQ(listed.count(row.name), 1u) << "not a command of the program: " << row.name;
  }
  // The loop above sees only rows that exist, so a listed name with no row shows up here. Sets
  // compare by content, so the order of the rows does not matter.
  EXPECT_EQ(in_table, listed);
  for (const Name& n : kAllCommands) {
    const CommandSpec* row = table.find(n.name);
    // This must be an ASSERT, because the next line dereferences the row.
    ASSERT_NE(row, nullptr) << n.name;
    EXPECT_EQ(row->runs, n.runs) << n.name;
  }
}

TEST(CommandTable, UnbuiltNamesAreDeclinedLikeUnknownOnes) {
  HeadlessShell shell;
  // The handler has to be set before the first invoke below. It holds the shell by reference,
  // which is sound as both live until the test ends.
  shell.set_command_handler([&](CommandRequest& r) { return dispatch_command(shell, r); });
  for (const Name& n : kAllCommands) {
    const CommandSpec* row = app_command_table().find(n.name);
    ASSERT_NE(row, nullptr) << n.name;
    // Invoking a row that has a body would run the command itself, so only its presence in the
    // table is checked.
    if (row->body) continue;
    const CommandAnswer answer = shell.invoke_and_wait(n.name);
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::Failure) << n.name;
    // The whole text is compared, so a bodiless row named grid must give exactly "Command grid not
    // found".
    EXPECT_EQ(answer.text, std::string("Command ") + n.name + " not found");
  }
}

}  // namespace
}  // namespace torvel
