// The window shell as the back end sees it. The back end knows nothing else of windows: every
// page invocation reaches it as a CommandRequest handed to the command handler, every event
// leaves it through emit(), every custom URL is served by a registered scheme handler, and work
// that must run on the main thread is posted with post_to_main(). Three shells implement it: the
// headless one beside this file (tests, torvel-invoke and the headless console), the desktop
// window (platform/gtk_shell) and the token-protected loopback HTTP shell for browser tests
// (platform/http_shell).
//
// This layer sits below the library, so it uses only the standard library, nlohmann::json and
// tl::expected.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace torvel {

class TaskRuntime;

using Bytes = std::vector<std::uint8_t>;

// What a page sends with an invocation: a JSON value (an object of named arguments, or null when
// it sends none) or raw bytes.
using CommandPayload = std::variant<nlohmann::json, Bytes>;

// One answer to one invocation.
struct CommandAnswer {
  enum class Kind {
    Json,     // success; `text` is the JSON text of the value ("null" for nothing)
    Bytes,    // success with raw bytes in `bytes`
    Failure,  // failure; `text` is the error text, delivered to the page as a JSON string
  };
  Kind kind = Kind::Json;
  std::string text;
  Bytes bytes;

  static CommandAnswer json(std::string json_text) { return {Kind::Json, std::move(json_text), {}}; }
  static CommandAnswer raw(Bytes data) { return {Kind::Bytes, {}, std::move(data)}; }
  static CommandAnswer failure(std::string error) { return {Kind::Failure, std::move(error), {}}; }
};

// The reply side of one invocation. Move-only and usable once, from any thread: the first answer
// is delivered, later ones are dropped. A handle destroyed without an answer fails the invocation
// with kNoAnswerText, so a page promise never waits forever.
class ReplyHandle {
 public:
  using Deliver = std::function<void(CommandAnswer)>;

  ReplyHandle() = default;
  explicit ReplyHandle(Deliver deliver);
  ReplyHandle(ReplyHandle&& other) noexcept;
  ReplyHandle& operator=(ReplyHandle&& other) noexcept;
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle();

  void answer(CommandAnswer answer);
  void ok_json(std::string json_text) { answer(CommandAnswer::json(std::move(json_text))); }
  void ok_bytes(Bytes data) { answer(CommandAnswer::raw(std::move(data))); }
  void fail(std::string error) { answer(CommandAnswer::failure(std::move(error))); }

  // False once answered (or for a default-constructed handle).
  bool pending() const { return static_cast<bool>(deliver_); }

 private:
  Deliver deliver_;
};

inline constexpr const char* kNoAnswerText = "the command ended without an answer";

// One invocation as the shell delivers it.
struct CommandRequest {
  std::string name;
  CommandPayload payload = nlohmann::json();
  ReplyHandle reply;
  std::string window;  // label of the sending window ("main", "splash")
};

// Decides one invocation: returns false, leaving the request untouched, when the name is unknown
// (the shell then fails it with "Command {name} not found"); otherwise consumes and answers it.
using CommandHandler = std::function<bool(CommandRequest&)>;

// The text the shell answers for a name that no handler took.
std::string command_not_found_text(std::string_view name);

// Hands `request` to `handler` (which may be empty) as every shell does: a name no handler took is
// failed with command_not_found_text; a handler that throws counts as having taken the request,
// whose reply then answers, or has answered, on its own.
void hand_to_command_handler(const CommandHandler& handler, CommandRequest& request);

// The text a command fails with when the state it needs was never published.
std::string state_not_managed_text(std::string_view command);

// Whether a page listener can name `event`: letters, digits and - / : _, not empty. Shells refuse
// to emit any other name.
bool valid_event_name(std::string_view event);

// Whether open_url may hand `url` to the system: mailto: and tel: followed by anything, http://
// and https:// followed by anything; the scheme's letter case does not matter.
bool url_allowed_to_open(std::string_view url);

// Nothing when url_allowed_to_open holds, else the shells' refusal ("refused URL: " and the URL).
tl::expected<void, std::string> check_url_to_open(std::string_view url);

// Runs a run configuration's set-up hook (none counts as success), turning a throw into a failure
// ("set-up panicked: " and its text).
tl::expected<void, std::string> run_setup_hook(const std::function<tl::expected<void, std::string>()>& setup);

// The folder "resources" beside the running executable: the default resource folder of shells.
tl::expected<std::string, std::string> resources_beside_executable();

// One request to a custom URL scheme. `path` is raw and undecoded; header names are kept as sent.
struct SchemeRequest {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A body that the shell pulls piece by piece, for answers too large to hold in memory (files of
// the media scheme). The shell calls read() from one thread at a time, in order, until it has
// size() bytes, read() answers 0 or read() fails, and destroys the source when the answer is done
// or dropped. A failure (or an early 0) after the status and headers went out can only cut the
// body short, so a source checks what it can before the answer is given.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The exact length of the body, for Content-Length.
  virtual std::uint64_t size() const = 0;
  // Copies up to `capacity` next bytes of the body into `dest` and answers how many; 0 only at
  // the end.
  virtual tl::expected<std::size_t, std::string> read(std::uint8_t* dest, std::size_t capacity) = 0;
};

// The size of the pieces a shell pulls from a BodySource.
inline constexpr std::size_t kBodyChunkBytes = 256 * 1024;

struct SchemeResponse {
  SchemeResponse() = default;
  // Spelled out so that the three-part form {status, headers, body} keeps meaning what it did.
  SchemeResponse(int status_code, std::vector<std::pair<std::string, std::string>> header_list = {},
                 Bytes body_bytes = {}, std::shared_ptr<BodySource> source = nullptr)
      : status(status_code),
        headers(std::move(header_list)),
        body(std::move(body_bytes)),
        body_source(std::move(source)) {}

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
  // When set, the body is pulled from here and `body` stays empty.
  std::shared_ptr<BodySource> body_source;
};

// The whole body of `response`: `body`, or everything pulled from `body_source` in pieces of
// kBodyChunkBytes (which empties the source). Fails with the source's error, or when it ends before
// its size. For the headless shell's callers and tests; a desktop shell streams the pieces instead.
tl::expected<Bytes, std::string> read_whole_body(SchemeResponse& response);

// Answers one scheme request once, later and from any thread; dropping it unanswered answers 500.
class SchemeResponder {
 public:
  using Deliver = std::function<void(SchemeResponse)>;
  SchemeResponder() = default;
  explicit SchemeResponder(Deliver deliver) : deliver_(std::move(deliver)) {}
  SchemeResponder(SchemeResponder&& other) noexcept;
  SchemeResponder& operator=(SchemeResponder&& other) noexcept;
  SchemeResponder(const SchemeResponder&) = delete;
  ~SchemeResponder();
  void respond(SchemeResponse response);

 private:
  Deliver deliver_;
};

using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// One file of the app origin (the page's own files): its exact bytes, valid for the life of the
// process, and the Content-Type to serve it with.
struct AppFile {
  std::string_view bytes;
  std::string_view mime;
};

// Looks up a file of the app origin by its path with the leading "/" ("/index.html"); nullopt
// answers 404. Desktop shells are given one when they are made; it is called from any thread.
using AppFileSource = std::function<std::optional<AppFile>(std::string_view path)>;

enum class WindowOp { Show, Hide, Focus, Close, Minimize, Maximize, Unmaximize, StartDrag };

// The lowercase name of an operation ("show", "start_drag").
std::string_view window_op_name(WindowOp op);

// One window the shell creates when its loop is ready.
struct WindowSpec {
  std::string label;
  bool visible = false;
};

// How the application runs on a shell: the windows to create, the set-up hook run once the windows
// exist, and the two handlers that may hold back a close or the exit. Both handlers run on the main
// thread and answer true to prevent the request.
struct ShellRunConfig {
  std::vector<WindowSpec> windows;
  std::function<tl::expected<void, std::string>()> setup;
  std::function<bool(std::string_view window)> on_close_requested;
  std::function<bool(int code)> on_exit_requested;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Commands. The handler is set once while the shell is configured, and called on the main
  // thread for every invocation.
  virtual void set_command_handler(CommandHandler handler) = 0;

  // Broadcasts an event to every window. Thread-safe and never blocks on the page. Fails when
  // the shell cannot deliver it (for example an empty name).
  virtual tl::expected<void, std::string> emit(std::string_view event, std::string json_payload) = 0;

  // Registers the handler of one URL scheme; it is called on the main thread.
  virtual void register_scheme(std::string name, SchemeHandler handler) = 0;

  // Runs `fn` on the main thread, after what is already queued there.
  virtual void post_to_main(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;

  // The asynchronous runtime of task commands, created on first use.
  virtual TaskRuntime& runtime() = 0;

  // Whether a window with this label exists (created and not closed).
  virtual bool has_window(std::string_view label) const = 0;
  // Window operations by label; an unknown label fails.
  virtual tl::expected<void, std::string> window(std::string_view label, WindowOp op) = 0;
  // A folder chosen by the user, or none when the dialog was cancelled.
  virtual std::optional<std::string> pick_folder(std::string_view title) = 0;
  virtual void message_box(std::string_view title, std::string_view text) = 0;
  virtual tl::expected<void, std::string> open_url(std::string_view url) = 0;

  // The lifecycle. run() takes the calling thread until the application exits: it creates the
  // windows, runs the set-up hook on the main thread (a failure is written to standard error as
  // "set-up failed: " + its text and run() answers 101 at once), then serves until an exit request
  // passes and answers that request's code. Called once.
  virtual int run(ShellRunConfig config) = 0;
  // Raises an exit request with `code`, from any thread; it passes unless on_exit_requested
  // prevents it.
  virtual void request_exit(int code) = 0;
  // The folder of the application's bundled resources.
  virtual tl::expected<std::string, std::string> resource_dir() const = 0;

  // Managed state: one shared object per type, published once (the set-up step publishes
  // AppState) and looked up by commands. Thread-safe.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> lock(managed_mutex_);
    managed_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> managed() const {
    std::lock_guard<std::mutex> lock(managed_mutex_);
    auto it = managed_.find(std::type_index(typeid(T)));
    if (it == managed_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex managed_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> managed_;
};

}  // namespace torvel
