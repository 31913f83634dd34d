// The headless console's line protocol.
#include "platform/shell/headless_console.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "library/core/json_writer.h"

namespace torvel {
namespace {

// Lines of JSON read from a stream become calls on a headless shell, and answers, events and
// window operations go back out as one JSON line each. The reader thread waits for the shell to be
// running, then passes non-blank lines to handle_line, which blocks in invoke_and_wait and writes
// what answer_line makes of the result. The event sink and the window-operation observer write
// through their own LineWriter on the thread that emits or operates, so their lines can come
// before the answer of the command that caused them.
std::string answer_line(const CommandAnswer& answer) {
  switch (answer.kind) {
    // The text goes in unquoted, so it has to be JSON already: [1,2] gives {"ok":[1,2]}. Failure
    // text is plain and gets quoted by json_string below.
    case CommandAnswer::Kind::Json: return "{\"ok\":" + answer.text + "}";
    case CommandAnswer::Kind::Bytes: return "{\"bytes_length\":" + std::to_string(answer.bytes.size()) + "}";
    case CommandAnswer::Kind::Failure: break;
  }
  return "{\"error\":" + json_string(answer.text) + "}";
}

void handle_line(HeadlessShell& shell, const std::string& line, const LineWriter& write_line) {
  // With exceptions turned off, malformed input comes back as a discarded value and is answered
  // with an error line, and the reader goes on to the next line.
  nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    write_line("{\"error\":\"request is not a JSON object\"}");
    return;
  }
  if (auto close = request.find("close"); close != request.end() && close->is_string()) {
    shell.request_close(close->get<std::string>());
    return;
  }
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    write_line("{\"error\":\"request has no \\\"cmd\\\" text\"}");
    return;
  }
  std::string window = "main";
  if (auto it = request.find("window"); it != request.end() && it->is_string()) window = it->get<std::string>();
  // Stays null when the request has no args.
  nlohmann::json args;
  if (auto it = request.find("args"); it != request.end()) args = std::move(*it);
  write_line(answer_line(shell.invoke_and_wait(cmd->get<std::string>(), std::move(args), std::move(window))));
}

}  // namespace

EventSink console_event_sink(LineWriter write_line) {
  return [write_line = std::move(write_line)](const std::string& name, const std::string& payload) {
    write_line("{\"event\":" + json_string(name) + ",\"payload\":" + payload + "}");
  };
}

HeadlessShell::WindowOpObserver console_window_op_observer(LineWriter write_line) {
  return [write_line = std::move(write_line)](const std::string& label, WindowOp op,
                                              const tl::expected<void, std::string>& outcome) {
    write_line("{\"window_op\":{\"window\":" + json_string(label) + ",\"op\":" + json_string(window_op_name(op)) +
               ",\"error\":" + (outcome ? std::string("null") : json_string(outcome.error())) + "}}");
  };
}

void start_headless_console(HeadlessShell& shell, std::FILE* in, LineWriter write_line,
                            std::function<void()> at_end) {
  std::thread([&shell, in, write_line = std::move(write_line), at_end = std::move(at_end)] {
    // A page can invoke nothing before its application has set up; lines piped in at once wait
    // here, so that every command finds the published state.
    shell.wait_until_running();
    std::string line;
    for (int c = std::fgetc(in);; c = std::fgetc(in)) {
      // End of input takes the same path as a newline, so a last line without one is still handled
      // before the loop ends.
      if (c == EOF || c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) handle_line(shell, line, write_line);
        line.clear();
        if (c == EOF) break;
        continue;
      }
      line.push_back(static_cast<char>(c));
    }
    if (at_end) {
      at_end();
    } else {
      shell.request_close("main");
    }
  }).detach();
}

}  // namespace torvel
