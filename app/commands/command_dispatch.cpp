// The dispatcher's lookup and its two ways of running a command.
#include "app/commands/command_dispatch.h"

#include <exception>

#include "library/i18n/i18n.h"

namespace torvel {

std::string requested_locale(const CommandCall& call) {
  auto asked = call.optional_arg<std::string>("locale");
  if (asked && *asked && (**asked == "ja" || **asked == "en")) return **asked;
  return std::string(current_locale());
}

Result<std::shared_ptr<AppState>> CommandCall::state() const {
  std::shared_ptr<AppState> state = shell_.managed<AppState>();
  if (!state) return Err(state_not_managed_text(request_.name));
  return state;
}

CommandTable::CommandTable(std::vector<CommandSpec> rows) : rows_(std::move(rows)) {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    std::size_t length = rows_[i].name.size();
    if (length <= kMaxNameLength) by_length_[length].push_back(i);
  }
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  if (name.size() > kMaxNameLength) return nullptr;
  for (std::size_t i : by_length_[name.size()]) {
    if (rows_[i].name == name) return &rows_[i];
  }
  return nullptr;
}

void send_outcome(ReplyHandle& reply, Result<CommandAnswer> outcome) {
  if (outcome) {
    reply.answer(std::move(*outcome));
  } else {
    reply.fail(std::move(outcome.error()));
  }
}

namespace {

void run_body(const CommandSpec& desc, CommandCall& call) {
  Result<CommandAnswer> outcome = Err(std::string());
  try {
    outcome = desc.body(call);
  } catch (const std::exception& e) {
    outcome = Err("command " + desc.name + " panicked: " + e.what());
  } catch (...) {
    outcome = Err("command " + desc.name + " panicked");
  }
  send_outcome(call.reply(), std::move(outcome));
}

}  // namespace

bool dispatch_command(const CommandTable& table, Shell& shell, CommandRequest& request) {
  const CommandSpec* desc = table.find(request.name);
  if (desc == nullptr || !desc->body) return false;
  if (desc->runs == CommandRuns::Main) {
    CommandCall call(shell, std::move(request));
    run_body(*desc, call);
    return true;
  }
  // The whole request moves into the task; the task is not awaited. If the runtime has shut
  // down, the dropped task's reply answers that the command ended without an answer.
  auto call = std::make_shared<CommandCall>(shell, std::move(request));
  shell.runtime().spawn([desc, call] { run_body(*desc, *call); });
  return true;
}

}  // namespace torvel
