// The application's command table: the rows each subsystem gives for its own commands, joined
// here. A new command puts its row beside its body in its subsystem's row function; a new
// subsystem adds its row function to the list below.
#include "app/wiring/command_table.h"

#include "app/annotations/annotation_commands.h"
#include "app/auto_tags/auto_tag_commands.h"
#include "app/auto_tags/auto_tag_query_commands.h"
#include "app/duplicates/duplicate_commands.h"
#include "app/editing/edit_render_commands.h"
#include "app/editing/editing_commands.h"
#include "app/export/export_command.h"
#include "app/fast_index_commands/fast_index_commands.h"
#include "app/folder_manager/folder_commands.h"
#include "app/lifecycle/app_commands.h"
#include "app/options/option_commands.h"
#include "app/faces/people_commands.h"
#include "app/thumbnails/thumbnail_commands.h"
#include "app/video/video_commands.h"
#include "app/views/view_commands.h"

namespace torvel {

const CommandTable& app_command_table() {
  static const CommandTable table([] {
    std::vector<CommandSpec> rows;
    for (auto group :
         {annotation_command_rows, auto_tag_control_command_rows, auto_tag_query_command_rows,
          duplicate_command_rows, edit_render_command_rows, editing_command_rows, export_command_rows,
          fast_index_command_rows, folder_manager_command_rows, lifecycle_command_rows, option_command_rows,
          people_command_rows, thumbnail_command_rows, video_command_rows, view_command_rows}) {
      for (CommandSpec& row : group()) rows.push_back(std::move(row));
    }
    return rows;
  }());
  return table;
}

bool dispatch_command(Shell& shell, CommandRequest& request) {
  return dispatch_command(app_command_table(), shell, request);
}

}  // namespace torvel
