// The command dispatcher: the one entry through which every page invocation reaches the back end.
//
// A command table lists every command name the application knows, whether it runs on the main
// thread inside the call or as a task of the shell's runtime, and its body once that command is
// built. dispatch_command matches the name byte for byte (no aliases, no case folding, no
// trimming); a name that is not in the table, or whose body is not built yet, is declined, and the
// shell answers "Command {name} not found". Otherwise it consumes the request and answers it
// exactly once: a main-thread body before dispatch_command returns, a task body later, from the
// runtime. The dispatcher itself holds no state, takes no lock and does no file or database work.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/commands/command_args.h"
#include "library/core/result.h"
#include "platform/shell/shell.h"
#include "platform/tasks/task_runtime.h"

namespace torvel {

enum class CommandRuns {
  Main,  // on the main thread, inside the call; nothing else runs on it meanwhile
  Task,  // as a task of the shell's runtime; its file and database work goes to the blocking pool
};

// One command being run: its request, the shell, and the state lookup.
class CommandCall {
 public:
  CommandCall(Shell& shell, CommandRequest request) : shell_(shell), request_(std::move(request)) {}

  const std::string& name() const { return request_.name; }
  const CommandPayload& payload() const { return request_.payload; }
  const std::string& window() const { return request_.window; }
  Shell& shell() { return shell_; }
  ReplyHandle& reply() { return request_.reply; }

  // The command's argument record, read in one call (see read_args).
  template <class Args>
  Result<Args> args() const {
    return read_args<Args>(request_.name, request_.payload);
  }

  // Argument readers for one argument (see command_args.h); call them in the table's order.
  template <class T>
  Result<T> arg(std::string_view key) const {
    return read_arg<T>(request_.name, request_.payload, key);
  }
  template <class T>
  Result<std::optional<T>> optional_arg(std::string_view key) const {
    return read_optional_arg<T>(request_.name, request_.payload, key);
  }
  template <class T>
  Result<T> record_arg(std::string_view key,
                       const std::function<Result<T>(const nlohmann::json&)>& convert) const {
    return read_arg_with<T>(request_.name, request_.payload, key, convert);
  }
  template <class T>
  Result<std::optional<T>> optional_record_arg(
      std::string_view key, const std::function<Result<T>(const nlohmann::json&)>& convert) const {
    return read_optional_arg_with<T>(request_.name, request_.payload, key, convert);
  }

  // The published AppState, borrowed for the command; fails with the shell's "not managed" text
  // when the set-up step has not published it.
  Result<std::shared_ptr<AppState>> state() const;

  // Task bodies only: runs `work` on the blocking pool and waits for it; fails with the runtime's
  // text when the work panicked or was cancelled.
  template <class F>
  auto blocking(F work) {
    return shell_.runtime().run_blocking(std::move(work));
  }

 private:
  Shell& shell_;
  CommandRequest request_;
};

// The language a status command answers in: its optional "locale" argument when that is "ja" or
// "en" (the page's language of the moment, which leads the process locale while a dialog switches
// it live), else the process locale. Never fails.
std::string requested_locale(const CommandCall& call);

// A body returns its answer (JSON text or raw bytes) or its failure text; the dispatcher sends
// it. Bodies may throw only by fault: that answers "command {name} panicked".
using CommandBody = std::function<Result<CommandAnswer>(CommandCall&)>;

struct CommandSpec {
  std::string name;
  CommandRuns runs = CommandRuns::Main;
  CommandBody body;  // empty while the command is not built: the name is declined
};

// The names of a table, looked up by length first and then by at most the few names of that
// length. The table must outlive every task it starts.
class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandSpec> rows);
  // The entry of exactly this name, or null.
  const CommandSpec* find(std::string_view name) const;
  // Every entry, in the order given.
  const std::vector<CommandSpec>& rows() const { return rows_; }

 private:
  static constexpr std::size_t kMaxNameLength = 40;
  std::vector<CommandSpec> rows_;
  std::array<std::vector<std::size_t>, kMaxNameLength + 1> by_length_;
};

// Takes one invocation (see the file comment). Returns false, leaving `request` untouched, when
// the name is declined. Runs on the main thread.
bool dispatch_command(const CommandTable& table, Shell& shell, CommandRequest& request);

// The body's outcome sent through the reply handle: a failure text goes out unchanged.
void send_outcome(ReplyHandle& reply, Result<CommandAnswer> outcome);

}  // namespace torvel
