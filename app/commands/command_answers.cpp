// The shared answers of command bodies (command_answers.h).
#include "app/commands/command_answers.h"

#include "library/core/json_writer.h"

namespace torvel {

Result<CommandAnswer> respond_folder_list(const Result<std::vector<std::string>>& result) {
  if (!result) return Err(result.error());
  JsonWriter w;
  w.begin_array();
  for (const auto& folder : *result) w.value(folder);
  w.end_array();
  return CommandAnswer::json(w.take());
}

}  // namespace torvel
