// torvel-invoke: drives the back end's commands from a terminal or a test, without windows.
// It starts the library the way the application does (directory, options, locale, databases),
// publishes the application state in a headless shell, and then turns each line of standard input
// into one command invocation, writing every answer and every event as one JSON line on standard
// output. Requests are taken one at a time: the next line is read once the previous answer is out.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pthread.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "app/commands/command_dispatch.h"
#include "app/library_worker/worker_startup.h"
#include "app/scan_tool/scan_tool.h"
#include "app/startup/startup.h"
#include "app/thumbnails/thumbnail_service.h"
#include "app/thumbnails/thumbnail_tool.h"
#include "app/thumbnails/video_services.h"
#include "app/wiring/command_table.h"
#include "indexer/metadata/metadata_json.h"
#include "library/catalog/grid_reply.h"
#include "library/core/json_writer.h"
#include "library/core/path_text.h"
#include "library/db/library_paths.h"
#include "platform/memory/allocator.h"
#include "platform/shell/headless_shell.h"
#include "platform/shell/protocol_output.h"

namespace {

// The program reads its arguments from left to right; some options hand over to a mode of their
// own at once, and the rest only set what the later modes use. In request mode a line goes from
// read_line through handle_line into the shell, whose handler answers or dispatches it, and
// answer_line turns the result into the JSON line that is written. Events reach the same output
// through write_event. Both long-running modes redirect standard output before they start any
// service, and stop their services before the shell is destroyed.
constexpr std::size_t kMaxLineBytes = 16u * 1024u * 1024u;

// Printed as it stands by --help. The size limit, the exit statuses and the face refusal are
// described here separately from the code that applies them, so a change there needs one here.
constexpr const char* kHelp = R"(usage: torvel-invoke [--lib DIR] [--decode-grid]
       torvel-invoke --lib DIR --scan ROOT [--policy always|once]
       torvel-invoke --lib DIR --thumbnails
       torvel-invoke --lib DIR --watch ROOT...
       torvel-invoke --metadata FILE...

Opens the library in DIR as the application's start-up does (without --lib, the directory is
chosen from the environment as the application chooses it), then reads one request per line
on standard input and writes one JSON line per answer and per event on standard output.

Request line:
  {"cmd": "NAME", "args": {...}}      "args" may be left out (no arguments); "window" may name
                                      the sending window (default "main").
Output lines:
  {"ok":VALUE}                        the command succeeded; VALUE is its JSON answer
  {"bytes":"BASE64"}                  the command succeeded with raw bytes (standard base64);
                                      with --decode-grid a grid answer also carries
                                      "grid":{"folders":[...],"records":[...]}, its decoded form
  {"error":"TEXT"}                    the command failed with TEXT, or the input line was bad
                                      (not JSON, no "cmd" text, longer than 16 MiB); the tool
                                      then goes on with the next line
  {"event":"NAME","payload":VALUE}    an event the back end emitted
Blank lines are skipped. Start-up diagnostics ("[library] ...") and the back end's own log
lines ("[thumbs] ...", "[proxy] ...") go to standard error.
The thumbnail service runs as in the application (its events are printed too); a library whose
databases cannot be opened for it ends the tool at start with the error on standard error.
The library worker runs only with --watch: here, the commands that hand it work (adding,
removing and rescanning folders) answer "sending on a closed channel". The tool runs no face
recognition: face_status and start_face_scan answer an error saying so (the other face and
people commands work on the library as they find it).
Exit status: 0 at the end of input, 2 for bad command-line arguments, 1 when the thumbnail
service did not shut down cleanly, 101 when the set-up failed.

--scan ROOT scans ROOT into the library in DIR as the library worker does (policy "always"
unless given), printing a progress line per written batch and then one {"stats":{...}} line;
a failed scan prints {"error":"TEXT"} and exits with 1. With --policy once, a scan that succeeds
takes ROOT out of the one-time scan journal, so the application does not scan it again.

--thumbnails makes the thumbnails of everything in the library in DIR that lacks a current one
(photos and HEIF stills, and videos when ffmpeg is found), printing each thumbs-ready event as
above and then one line {"made":N,"failed":M,"skipped":K,"seconds":S}: made and failed count the
files tried, skipped those without a current thumbnail that none can be made of (their format,
no ffmpeg, or a video that failed before and is unchanged). Each failure is named on standard
error with its reason: "[thumbs] no thumbnail for PATH: REASON". An error prints {"error":"TEXT"}
and exits with 2.

--watch ROOT... adds each ROOT as the folder manager's "add folder" does (an always root: scanned,
then watched), printing each answer and every event as above, and keeps the library in step with
the disk until SIGINT or SIGTERM: files and folders created, renamed, rewritten or deleted below a
root are rescanned one quiet second after the last change. The scans' "[scan] ..." and "[rescan] ..."
lines go to standard error. Exit status: 0 after the signal, 2 without a ROOT, 101 when the set-up
failed, 1 when the worker or the thumbnail service did not shut down cleanly.

--metadata FILE... prints, for each file, one JSON line with what a scan would store of it
(kind, width, height, orientation, taken_at, tz_offset_min, lat, lon, camera, duration_ms, named
as the catalogue's columns; null for absent fields), or {"path":...,"error":"TEXT"}, and exits.
)";

// The tool has no face worker: the face recognition runs only in the application.
constexpr const char* kNoFaceRecognitionText =
    "torvel-invoke does not run face recognition; the application (torvel) does";

// The JSON lines: standard output, or in request and watch mode the original standard output
// kept for them (see take_stdout_for_protocol).
using torvel::write_protocol_line;

// Packs three bytes into 24 bits and writes them as four 6-bit digits. The bytes of "Man" (77, 97,
// 110) split into 19, 22, 5, 46 and give "TWFu".
std::string base64(const torvel::Bytes& data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 characters, which is the exact
  // final length.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as an addition because the size is unsigned: size() - 2 would wrap around for inputs
  // shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // At most two bytes remain here. A single one fills two digits, the second padded with zero
  // bits, so "M" gives "TQ==".
  if (i + 1 == data.size()) {
    std::uint32_t n = data[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    // Two bytes are 16 bits, so the third digit carries four of them and two zero bits, and one
    // "=" completes the group.
    std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string error_line(std::string_view text) { return "{\"error\":" + torvel::json_string(text) + "}"; }

// Set by main while it reads the arguments, before any answer is written, and only read after
// that.
bool g_decode_grid = false;

// The text of a Json answer goes in unquoted, so it must already be valid JSON on one line, while
// a failure's text is plain and gets quoted by error_line.
std::string answer_line(const torvel::CommandAnswer& answer) {
  switch (answer.kind) {
    case torvel::CommandAnswer::Kind::Json: return "{\"ok\":" + answer.text + "}";
    case torvel::CommandAnswer::Kind::Bytes: {
      std::string line = "{\"bytes\":\"" + base64(answer.bytes) + "\"";
      if (g_decode_grid) {
        auto grid = torvel::grid_reply_to_json(answer.bytes);
        // Bytes that are not a grid keep their "bytes" member and gain "grid_error", so a command
        // with some other binary answer still counts as succeeded.
        line += grid ? ",\"grid\":" + *grid : ",\"grid_error\":" + torvel::json_string(grid.error());
      }
      return line + "}";
    }
    // Leaves the switch for the shared return below, which also gives the function a value on the
    // path after the switch.
    case torvel::CommandAnswer::Kind::Failure: break;
  }
  return error_line(answer.text);
}

// TooLong is kept apart from End so that the caller can report the line and go on reading.
enum class LineStatus { Line, TooLong, End };

// Reads one line without its "\n" (and a "\r" before it). A line over the limit is read to its
// end and dropped, so memory stays bounded whatever the input.
LineStatus read_line(std::FILE* in, std::string& line) {
  line.clear();
  bool too_long = false;
  bool any = false;
  for (;;) {
    // The unlocked read saves a lock per byte and requires that no other thread reads the stream
    // meanwhile. The int type keeps EOF distinct from a byte of value 255.
    int c = getc_unlocked(in);
    if (c == EOF) {
      // End is reported only when nothing at all was read. A last line without a newline is
      // returned first, and the next call reports End; testing line.empty() instead would lose an
      // overlong last line, whose text has been dropped.
      if (!any) return LineStatus::End;
      break;
    }
    any = true;
    if (c == '\n') break;
    if (too_long) continue;
    // Tested before the byte is stored, so a line of exactly 16777216 bytes passes and one more
    // byte makes it too long. A "\r" at the end still counts, as it is removed later.
    if (line.size() == kMaxLineBytes) {
      too_long = true;
      line.clear();
      // clear() alone would keep the 16 MiB of capacity while the rest of the line is skipped.
      line.shrink_to_fit();
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
  if (too_long) return LineStatus::TooLong;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return LineStatus::Line;
}

// An empty line counts as blank too, since the search then finds nothing.
bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// Writes one answer line per call, whether the request is bad, fails or succeeds, and returns only
// after that, which keeps answers in the order of the requests.
void handle_line(torvel::HeadlessShell& shell, const std::string& line) {
  // With exceptions turned off, bad input yields a discarded value instead of a throw that would
  // end the tool.
  nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
  if (request.is_discarded()) {
    write_protocol_line(error_line("request is not JSON"));
    return;
  }
  // The order of the tests matters: indexing an array with a text key throws, and indexing an
  // object without "cmd" would insert a null.
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    write_protocol_line(error_line("request has no \"cmd\" text"));
    return;
  }
  std::string window = "main";
  // A "window" that is not text is ignored and the default stays.
  if (auto it = request.find("window"); it != request.end() && it->is_string()) window = it->get<std::string>();
  nlohmann::json args;  // null: no arguments
  // Whatever JSON type "args" has is passed on unchecked; judging it is left to the command side.
  if (auto it = request.find("args"); it != request.end()) args = std::move(*it);
  torvel::CommandAnswer answer =
      shell.invoke_and_wait(request["cmd"].get<std::string>(), std::move(args), std::move(window));
  write_protocol_line(answer_line(answer));
}

// The payload must already be JSON, as it is inserted unchanged; only the name is quoted.
void write_event(const std::string& name, const std::string& payload) {
  write_protocol_line("{\"event\":" + torvel::json_string(name) + ",\"payload\":" + payload + "}");
}

// The library's messages go to standard error, so they cannot mix with the JSON lines on standard
// output.
torvel::StartupInputs prepare_inputs(const std::optional<std::filesystem::path>& lib) {
  return torvel::prepare_library(lib ? *lib : torvel::default_library_dir(),
                                 [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
}

// The application state of the JSON-line modes, published in `shell`, with the thumbnail service
// running as in the application; null after writing the set-up failure.
std::shared_ptr<torvel::AppState> start_headless_app(torvel::HeadlessShell& shell,
                                                     const torvel::StartupInputs& inputs) {
  // A variable counts as present even when its value is empty, since only its existence is tested.
  auto state =
      torvel::build_app_state(inputs, &shell, [](const char* name) { return std::getenv(name) != nullptr; });
  // The service is started before the state is published and the handler set, so a failure here
  // leaves the shell without either. Both callers turn the null result into exit status 101.
  if (auto started = torvel::start_thumbnail_service(*state, torvel::application_video_services()); !started) {
    std::fprintf(stderr, "torvel-invoke: set-up failed: %s\n", started.error().c_str());
    return nullptr;
  }
  shell.manage(state);
  // The handler holds the shell by reference, so it must not be used after the shell is gone.
  shell.set_command_handler([&shell](torvel::CommandRequest& request) {
    // These two are answered here and never reach the dispatcher; the other face commands go on to
    // it.
    if (request.name == "face_status" || request.name == "start_face_scan") {
      request.reply.fail(kNoFaceRecognitionText);
      return true;
    }
    return torvel::dispatch_command(shell, request);
  });
  return state;
}

// --watch ROOT...: the library worker with its folder watcher, the roots added through the
// dispatcher, then nothing to do but wait for the signal that ends it.
int watch_main(const torvel::StartupInputs& inputs, const std::vector<std::string>& roots) {
  // Blocked before the first thread starts, so every thread inherits the mask and the signals
  // reach only the sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // A signal that arrives while the roots are still being added stays pending, and the sigwait
  // below then returns at once.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  torvel::HeadlessShell shell(write_event);
  // Done before any service starts, so that text printed by other code cannot land between the
  // JSON lines.
  torvel::take_stdout_for_protocol();
  auto state = start_headless_app(shell, inputs);
  if (!state) return 101;
  if (auto started = torvel::start_library_worker(*state); !started) {
    // The thumbnail service is already running at this point and has to be stopped on this way out
    // as well. Its own result is dropped because the status is 101 either way.
    std::fprintf(stderr, "torvel-invoke: set-up failed: %s\n", started.error().c_str());
    (void)torvel::stop_thumbnail_service(*state);
    return 101;
  }
  // Roots are added one after another, each waiting for its answer; a refused root prints its
  // error and the loop goes on to the next.
  for (const std::string& root : roots) {
    // Makes the path absolute from the current directory and resolves "." and ".." by text alone,
    // without following symbolic links. A final "/" survives that, so the loop below strips it:
    // "/a/b/../photos/" becomes "/a/photos", while "/" itself stays.
    std::string path = torvel::path_text(std::filesystem::absolute(root).lexically_normal());
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    write_protocol_line(answer_line(shell.invoke_and_wait("add_folder", nlohmann::json{{"path", path}})));
  }

  int received = 0;
  // sigwait returns zero once it has taken a signal; any other result is an error, and the wait is
  // repeated.
  while (sigwait(&stop_signals, &received) != 0) {
  }
  std::fprintf(stderr, "torvel-invoke: %s received, stopping\n", received == SIGINT ? "SIGINT" : "SIGTERM");
  int status = 0;
  // A failed stop does not end the shutdown: the thumbnail service is stopped in any case, and
  // either failure makes the status 1.
  if (auto stopped = torvel::stop_library_worker(*state); !stopped) {
    std::fprintf(stderr, "[scan] %s\n", stopped.error().c_str());
    status = 1;
  }
  if (auto stopped = torvel::stop_thumbnail_service(*state); !stopped) {
    std::fprintf(stderr, "[thumbs] %s\n", stopped.error().c_str());
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Placed ahead of the argument loop because several modes return from inside it.
  torvel::tune_allocator_for_image_buffers();
  std::optional<std::filesystem::path> lib;
  bool thumbnails = false;
  // --scan, --watch and --metadata take over where they stand, so --lib has to come before them:
  // in "--watch /p --lib /x" the last two words would be taken as roots.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--scan") return torvel::scan_tool_main(lib, argc, argv, i);
    if (arg == "--watch") {
      const std::vector<std::string> roots(argv + i + 1, argv + argc);
      if (roots.empty()) {
        std::fprintf(stderr, "torvel-invoke: --watch needs at least one ROOT (see --help)\n");
        return 2;
      }
      // The library is prepared only after the roots are known to exist on the command line, so a
      // usage error does not touch it.
      return watch_main(prepare_inputs(lib), roots);
    }
    if (arg == "--metadata") {
      // Needs no library, so none is opened, and a --lib given earlier has no effect.
      for (int k = i + 1; k < argc; ++k) write_protocol_line(torvel::metadata_json_line(argv[k]));
      return 0;
    }
    if (arg == "--thumbnails") {
      // Only noted here, so that a --lib after it still counts.
      thumbnails = true;
      continue;
    }
    if (arg == "--decode-grid") {
      g_decode_grid = true;
      continue;
    }
    // As the last argument, --lib has no value and falls through to the unknown-argument error.
    // When it is repeated, the last one wins.
    if (arg == "--lib" && i + 1 < argc) {
      lib = argv[++i];
      continue;
    }
    std::fprintf(stderr, "torvel-invoke: unknown argument %s (see --help)\n", argv[i]);
    return 2;
  }

  torvel::StartupInputs inputs = prepare_inputs(lib);
  // This mode uses only the directory from the start-up and returns before a shell or a service of
  // the request mode exists.
  if (thumbnails) return torvel::run_thumbnails_tool(inputs.library_dir, write_protocol_line);

  torvel::HeadlessShell shell(write_event);
  torvel::take_stdout_for_protocol();
  auto state = start_headless_app(shell, inputs);
  if (!state) return 101;

  std::string line;
  for (;;) {
    // The string is reused from line to line; read_line empties it first.
    LineStatus status = read_line(stdin, line);
    if (status == LineStatus::End) break;
    if (status == LineStatus::TooLong) {
      write_protocol_line(error_line("request line is longer than 16777216 bytes"));
      continue;
    }
    if (blank(line)) continue;
    // Blocks until the answer is written, so the next request is not even read before then.
    handle_line(shell, line);
  }
  // The thumbnail service ends before the shell, so its last events still reach standard output.
  if (auto stopped = torvel::stop_thumbnail_service(*state); !stopped) {
    std::fprintf(stderr, "[thumbs] %s\n", stopped.error().c_str());
    return 1;
  }
  return 0;
}
