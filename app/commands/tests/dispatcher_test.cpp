// The dispatcher's rules: name matching, every argument kind with its exact failure text, the
// state lookup, task commands with raw-byte answers, and the runtime's texts for failed work.
// Commands here are stand-ins with the names and argument kinds of real commands, so the rules
// are shown independently of which commands are built.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/command_dispatch.h"
#include "app/options/option_commands.h"
#include "app/wiring/command_table.h"
#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

using nlohmann::json;

// Echoes what was read, as JSON; the first argument that cannot be read ends the command.
template <class... Reads>
Result<CommandAnswer> echo(Reads... reads) {
  json out = json::array();
  // Result needs some starting value, so this one is a placeholder. It is returned only after take
  // has replaced it with a real error.
  Result<CommandAnswer> failure = CommandAnswer::json("");
  bool failed = false;
  // The fold below calls the readers from left to right and passes each result here. Once one has
  // failed, later readers still run, but their results are dropped, so the reported error belongs
  // to the earliest argument in the handler's order.
  auto take = [&](auto value) {
    if (failed) return;
    if (!value) {
      failure = Err(value.error());
      failed = true;
      return;
    }
    // Tells optional_arg results from arg results: here *value is itself an optional, so an empty
    // one is written as null and a filled one is unwrapped twice. An absent personId therefore
    // shows as null in the echoed array instead of shortening it.
    if constexpr (requires { value->has_value(); }) {
      out.push_back(value->has_value() ? json(**value) : json());
    } else {
      out.push_back(json(*value));
    }
  };
  (take(reads()), ...);
  // Values already collected are thrown away on failure, so a command never answers with a partly
  // filled array.
  if (failed) return failure;
  return CommandAnswer::json(out.dump());
}

// Points at a promise on the stack of the side-by-side test and is null at other times, in which
// case grid never waits. It must be cleared before that promise goes out of scope. A promise hands
// out its future only once, so each promise can serve a single grid call with id 1.
std::promise<void>* g_first_grid_may_finish = nullptr;

// Builds a fresh table for each Harness. Within a row, the order of the readers is part of what is
// tested, because it decides which argument is named when several are unreadable.
CommandTable test_table() {
  std::vector<CommandSpec> rows;
  rows.push_back({"rotate", CommandRuns::Main, [](CommandCall& c) {
                    return echo([&] { return c.arg<std::vector<std::int64_t>>("ids"); },
                                [&] { return c.arg<std::int32_t>("delta"); });
                  }});
  // The reader checks only that rating fits eight bits, so 6 is echoed while 256 and -1 are
  // refused.
  rows.push_back({"set_rating", CommandRuns::Main, [](CommandCall& c) {
                    return echo([&] { return c.arg<std::vector<std::int64_t>>("ids"); },
                                [&] { return c.arg<std::uint8_t>("rating"); });
                  }});
  rows.push_back({"set_star", CommandRuns::Main, [](CommandCall& c) {
                    return echo([&] { return c.arg<std::vector<std::int64_t>>("ids"); },
                                [&] { return c.arg<bool>("star"); });
                  }});
  rows.push_back({"name_face", CommandRuns::Main, [](CommandCall& c) {
                    return echo([&] { return c.arg<std::int64_t>("faceId"); },
                                [&] { return c.arg<std::string>("name"); });
                  }});
  // The two kinds of reader sit side by side here: faceId has to be present, while personId may be
  // absent or null and is then echoed as null.
  rows.push_back({"assign_face", CommandRuns::Main, [](CommandCall& c) {
                    return echo([&] { return c.arg<std::int64_t>("faceId"); },
                                [&] { return c.optional_arg<std::int64_t>("personId"); });
                  }});
  // The required includeIgnored stands between optional arguments, which shows that an absent
  // optional does not stop the readers after it. With only includeIgnored sent as false the echo
  // is [null,false,null,null].
  rows.push_back({"list_faces", CommandRuns::Main, [](CommandCall& c) {
                    return echo([&] { return c.optional_arg<std::int64_t>("personId"); },
                                [&] { return c.arg<bool>("includeIgnored"); },
                                [&] { return c.optional_arg<std::uint32_t>("limit"); },
                                [&] { return c.optional_arg<std::uint32_t>("offset"); });
                  }});
  rows.push_back({"retry_setup_scans", CommandRuns::Main,
                  [](CommandCall& c) { return echo([&] { return c.arg<std::vector<std::string>>("paths"); }); }});
  // Reads no argument at all, which is why an empty, a raw-byte or an array payload gives the same
  // answer.
  rows.push_back({"worker_pause_status", CommandRuns::Main,
                  [](CommandCall&) -> Result<CommandAnswer> { return CommandAnswer::json("null"); }});
  // The window name goes through json so that it is quoted and escaped; splash comes back as
  // "splash" with its quotes.
  rows.push_back({"startup_ready", CommandRuns::Main, [](CommandCall& c) -> Result<CommandAnswer> {
                    return CommandAnswer::json(json(c.window()).dump());
                  }});
  // A task that reads one id and answers raw bytes from its blocking work; id 1 waits until
  // another grid has answered, to show that tasks run side by side.
  rows.push_back({"grid", CommandRuns::Task, [](CommandCall& c) -> Result<CommandAnswer> {
                    auto id = c.arg<std::int64_t>("id");
                    if (!id) return Err(id.error());
                    // The global is read here, before the blocking work is started, and the
                    // pointer is then captured by value. The work itself never touches the global,
                    // so clearing it later cannot change which gate a running grid waits on.
                    std::promise<void>* gate = *id == 1 ? g_first_grid_may_finish : nullptr;
                    auto bytes = c.blocking([gate, n = *id] {
                      if (gate != nullptr) gate->get_future().wait();
                      // The first byte identifies the call, so id 2 gives 2, 0, 255. The zero and
                      // 0xff would be damaged by handling the answer as a C string or as UTF-8
                      // text, so they prove that the bytes pass through unchanged.
                      return Bytes{static_cast<std::uint8_t>(n), 0, 0xff};
                    });
                    if (!bytes) return Err(bytes.error());
                    return CommandAnswer::raw(std::move(*bytes));
                  }});
  rows.push_back({"managed_media_path", CommandRuns::Task, [](CommandCall& c) -> Result<CommandAnswer> {
                    // The return type is written out because the body only throws; without it the
                    // lambda would return void and there would be no string to read from path. The
                    // exception is expected to come back as an error in path instead of escaping
                    // the handler.
                    auto path = c.blocking([]() -> std::string { throw std::runtime_error("disk gone"); });
                    if (!path) return Err(path.error());
                    return CommandAnswer::json(json(*path).dump());
                  }});
  rows.push_back({"open_media", CommandRuns::Task, nullptr});  // not built yet
  return CommandTable(std::move(rows));
}

// The table is declared before the shell, so it is destroyed after it and stays valid for as long
// as the shell can call the handler. The handler captures this, so a Harness must stay where it
// was built and must not be copied or moved.
struct Harness {
  CommandTable table = test_table();
  HeadlessShell shell;
  Harness() {
    shell.set_command_handler([this](CommandRequest& r) { return dispatch_command(table, shell, r); });
  }
  // Blocks until the command has answered, so tests can compare results in a straight line. A
  // command that must still be running while the test goes on has to use shell.invoke instead.
  CommandAnswer call(const std::string& name, const CommandPayload& payload) {
    return shell.invoke_and_wait(name, payload);
  }
};

// Lets the case tables write each payload as plain text: the word BYTES stands for a raw-byte
// payload, empty text for a null JSON value, and the rest is parsed. Repeated keys are settled by
// the parser, which keeps the last value, so the dispatcher sees a single star in those cases.
// Malformed JSON makes parse throw, so each case must hold valid text.
CommandPayload payload_of(const std::string& text) {
  if (text == "BYTES") return Bytes{1, 2, 3};
  if (text.empty()) return json();
  return json::parse(text);
}

// Only a Failure gets the error prefix. A raw-byte answer would also read as ok, without its
// bytes, so tests for such answers compare kind and bytes directly.
std::string answer_text(const CommandAnswer& a) {
  return (a.kind == CommandAnswer::Kind::Failure ? "error: " : "ok: ") + a.text;
}

// The near misses cover a changed capital, a trailing space and a missing last letter. The refused
// name is repeated unaltered, which is why the trailing space leaves two spaces before "not
// found".
TEST(Dispatcher, NamesMatchExactlyOrAreDeclinedAsNotFound) {
  Harness h;
  struct Case {
    const char* name;
    const char* answer;
  } cases[] = {
      {"worker_pause_status", "ok: null"},
      {"Worker_pause_status", "error: Command Worker_pause_status not found"},
      {"worker_pause_status ", "error: Command worker_pause_status  not found"},
      {"worker_pause_statu", "error: Command worker_pause_statu not found"},
      {"gri", "error: Command gri not found"},
      {"", "error: Command  not found"},
      {"open_media", "error: Command open_media not found"},  // in the table, not built
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answer_text(h.call(c.name, json::object())), c.answer) << c.name;
  }
}

// Each case sends one payload and compares the whole answer text, so a change in wording fails as
// surely as a change in range. Numeric limits are tested on both sides: delta accepts 2147483647
// and refuses 2147483648. A new argument kind needs its accepted limits and its refusals added
// here.
TEST(Dispatcher, ReadsEveryArgumentKindWithItsExactText) {
  Harness h;
  const std::string bad = "error: invalid args ";
  struct Case {
    const char* command;
    std::string payload;
    std::string answer;
  } cases[] = {
      // signed 32-bit
      {"rotate", R"({"ids":[1],"delta":2147483647})", "ok: [[1],2147483647]"},
      {"rotate", R"({"ids":[1],"delta":-2147483648})", "ok: [[1],-2147483648]"},
      {"rotate", R"({"ids":[1],"delta":2147483648})",
       bad + "`delta` for command `rotate`: expected a signed 32-bit integer, found the number 2147483648"},
      // unsigned 8-bit: the reader passes 6, which the handler's own rule would refuse
      {"set_rating", R"({"ids":[1],"rating":6})", "ok: [[1],6]"},
      {"set_rating", R"({"ids":[1],"rating":256})",
       bad + "`rating` for command `set_rating`: expected an unsigned 8-bit integer, found the number 256"},
      {"set_rating", R"({"ids":[1],"rating":-1})",
       bad + "`rating` for command `set_rating`: expected an unsigned 8-bit integer, found the number -1"},
      // integers: any 64-bit value, never a fraction or a string
      {"assign_face", R"({"faceId":-1})", "ok: [-1,null]"},
      {"assign_face", R"({"faceId":-9223372036854775808,"personId":9223372036854775807})",
       "ok: [-9223372036854775808,9223372036854775807]"},
      {"assign_face", R"({"faceId":9223372036854775808})",
       bad + "`faceId` for command `assign_face`: expected a signed 64-bit integer, found the number "
             "9223372036854775808"},
      {"assign_face", R"({"faceId":1.0})",
       bad + "`faceId` for command `assign_face`: expected a signed 64-bit integer, found the number 1.0"},
      {"assign_face", R"({"faceId":"1"})",
       bad + "`faceId` for command `assign_face`: expected a signed 64-bit integer, found a string"},
      // booleans: true or false only
      {"set_star", R"({"ids":[1],"star":true})", "ok: [[1],true]"},
      {"set_star", R"({"ids":[1],"star":1})",
       bad + "`star` for command `set_star`: expected a boolean, found the number 1"},
      {"set_star", R"({"ids":[1],"star":null})",
       bad + "`star` for command `set_star`: expected a boolean, found null"},
      // optional values: absent and null are none; present values keep their kind's range
      {"list_faces", R"({"includeIgnored":false})", "ok: [null,false,null,null]"},
      {"list_faces", R"({"personId":null,"includeIgnored":false,"limit":null})", "ok: [null,false,null,null]"},
      {"list_faces", R"({"personId":7,"includeIgnored":true,"limit":4294967295,"offset":0})",
       "ok: [7,true,4294967295,0]"},
      {"list_faces", R"({"includeIgnored":false,"limit":4294967296})",
       bad + "`limit` for command `list_faces`: expected an unsigned 32-bit integer, found the number 4294967296"},
      {"list_faces", R"({"personId":"x","includeIgnored":false})",
       bad + "`personId` for command `list_faces`: expected a signed 64-bit integer, found a string"},
      // lists
      {"rotate", R"({"ids":[],"delta":0})", "ok: [[],0]"},
      {"rotate", R"({"ids":5,"delta":0})",
       bad + "`ids` for command `rotate`: expected a list of integers, found the number 5"},
      {"rotate", R"({"ids":[1,"2"],"delta":0})",
       bad + "`ids` for command `rotate`: element 1: expected a signed 64-bit integer, found a string"},
      {"retry_setup_scans", R"({"paths":["/a","/b"]})", R"(ok: [["/a","/b"]])"},
      {"retry_setup_scans", R"({"paths":["/a",null]})",
       bad + "`paths` for command `retry_setup_scans`: element 1: expected a string, found null"},
      // missing keys: the first argument that cannot be read ends the command
      {"name_face", R"({"faceId":3})",
       bad + "`name` for command `name_face`: command name_face missing required key name"},
      {"name_face", R"({"name":"Ann","faceid":3})",
       bad + "`faceId` for command `name_face`: command name_face missing required key faceId"},
      {"name_face", "[3,\"Ann\"]",
       bad + "`faceId` for command `name_face`: command name_face missing required key faceId"},
      {"name_face", "", bad + "`faceId` for command `name_face`: command name_face missing required key faceId"},
      // a raw-byte payload fails every argument, optional ones included
      {"set_star", "BYTES",
       bad + "`ids` for command `set_star`: command set_star expected a value for key ids but the IPC call "
             "used a bytes payload"},
      {"list_faces", "BYTES",
       bad + "`personId` for command `list_faces`: command list_faces expected a value for key personId but "
             "the IPC call used a bytes payload"},
      // duplicate keys: the last value counts; extra keys are ignored
      {"set_star", R"({"ids":[1],"star":1,"star":true})", "ok: [[1],true]"},
      {"set_star", R"({"ids":[1],"star":true,"star":1})",
       bad + "`star` for command `set_star`: expected a boolean, found the number 1"},
      {"name_face", R"({"faceId":3,"name":"Ann","extra":[1,2]})", R"(ok: [3,"Ann"])"},
      // a command without arguments accepts any payload
      {"worker_pause_status", "", "ok: null"},
      {"worker_pause_status", "BYTES", "ok: null"},
      {"worker_pause_status", "[1,2]", "ok: null"},
  };
  // One Harness serves all cases, which works because these handlers keep nothing between calls.
  // The command and payload are printed on a mismatch, since many cases share a command name.
  for (const Case& c : cases) {
    EXPECT_EQ(answer_text(h.call(c.command, payload_of(c.payload))), c.answer) << c.command << " " << c.payload;
  }
}

// The third argument names the window that sends the command, and c.window() must return that same
// name to the handler.
TEST(Dispatcher, CommandsSeeTheSendingWindow) {
  Harness h;
  EXPECT_EQ(h.shell.invoke_and_wait("startup_ready", json(), "splash").text, "\"splash\"");
}

// Proves overlap by making the first call depend on the second: id 1 cannot finish until id 2 has
// answered. If tasks ran one after another, this test would hang instead of reporting a mismatch.
TEST(Dispatcher, TasksAnswerRawBytesSideBySideAndReportFailedWork) {
  Harness h;
  std::promise<void> first_may_finish;
  g_first_grid_may_finish = &first_may_finish;
  std::promise<CommandAnswer> first;
  // Does not wait for the answer. The callback captures first by reference, so the test must not
  // leave this scope before the answer has arrived.
  h.shell.invoke("grid", json{{"id", 1}}, [&](CommandAnswer a) { first.set_value(std::move(a)); });
  // The second grid answers while the first is still at work; then the first may end.
  CommandAnswer second = h.call("grid", json{{"id", 2}});
  // Reached only once the second answer is in hand. Opening the gate any earlier would let the
  // test pass even if the two calls never overlapped.
  first_may_finish.set_value();
  // Waiting here means the first call's work has already passed the gate, so the global can be
  // cleared and the promise may go out of scope.
  CommandAnswer first_answer = first.get_future().get();
  g_first_grid_may_finish = nullptr;
  EXPECT_EQ(second.kind, CommandAnswer::Kind::Bytes);
  EXPECT_EQ(second.bytes, (Bytes{2, 0, 0xff}));
  EXPECT_EQ(first_answer.kind, CommandAnswer::Kind::Bytes);
  EXPECT_EQ(first_answer.bytes, (Bytes{1, 0, 0xff}));

  // A task's argument errors carry the same text as those of a main-thread command; the handler
  // returns before any blocking work is started.
  EXPECT_EQ(answer_text(h.call("grid", Bytes{9})),
            "error: invalid args `id` for command `grid`: command grid expected a value for key id but the "
            "IPC call used a bytes payload");
  EXPECT_EQ(answer_text(h.call("managed_media_path", json::object())), "error: blocking task panicked: disk gone");
}

// Unlike the tests above, this one passes no table to dispatch_command, so the commands run are
// the application's own. No AppState is managed by this shell, so a command can get only as far as
// its state lookup.
TEST(Dispatcher, AppTableKnowsEveryCommandAndRunsTheBuiltOnes) {
  HeadlessShell shell;
  shell.set_command_handler([&](CommandRequest& r) { return dispatch_command(shell, r); });
  // No state published yet: the shell's not-managed text, after the arguments were read.
  EXPECT_EQ(answer_text(shell.invoke_and_wait("get_app_options")),
            "error: " + state_not_managed_text("get_app_options"));
  // The value size is accepted for mediaSort, so the error falls on the missing reverseSort. That
  // this text appears, and not the one about missing state, shows that arguments are read before
  // the state is looked up.
  EXPECT_EQ(answer_text(shell.invoke_and_wait("set_media_sort", json{{"mediaSort", "size"}})),
            "error: invalid args `reverseSort` for command `set_media_sort`: command set_media_sort missing "
            "required key reverseSort");
  EXPECT_EQ(
      answer_text(shell.invoke_and_wait("set_media_sort", json{{"mediaSort", "date"}, {"reverseSort", true}})),
      "error: invalid args `mediaSort` for command `set_media_sort`: unknown variant \"date\", expected "
      "one of \"taken_at\", \"filename\" or \"size\"");
  // Searching backwards from position 0 can match only at the start, so the result is 0 exactly
  // when the text begins with this prefix. The reason that follows the prefix is left open.
  EXPECT_EQ(answer_text(shell.invoke_and_wait("set_app_options", json{{"options", {{"colour", 1}}}}))
                .rfind("error: invalid args `options` for command `set_app_options`: ", 0),
            0u);
  // No payload is given, and the command still names its missing key instead of failing in some
  // other way.
  EXPECT_EQ(answer_text(shell.invoke_and_wait("export")),
            "error: invalid args `ids` for command `export`: command export missing required key ids");

  // These names are only looked up, not run, so the check needs no library or state.
  const CommandTable& table = app_command_table();
  for (const char* name : {"add_folder", "timeline", "thumbnail_labels", "duplicate_review_action",
                           "notify_library_interaction", "get_app_options"}) {
    EXPECT_NE(table.find(name), nullptr) << name;
  }
  // The run kind decides whether a handler may use blocking work off the main thread, so one
  // command of each kind is pinned here.
  EXPECT_EQ(table.find("grid")->runs, CommandRuns::Task);
  EXPECT_EQ(table.find("get_app_options")->runs, CommandRuns::Main);
  EXPECT_EQ(table.find("Grid"), nullptr);
}

}  // namespace
}  // namespace torvel
