// The loopback HTTP shell over libsoup 3: the main-loop queue, the access check, the routes and
// the virtual windows. Every libsoup call is made on the main loop; answers given on other threads
// are posted back to it first.
#include "platform/http_shell/http_shell.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>

#include "platform/http_shell/http_access.h"
#include "platform/loopback/soup_scheme.h"
#include "platform/page_policy/page_policy.h"

namespace torvel {

namespace {

// The closures waiting for the main loop. Shared with every reply and responder, which may answer
// after the shell is gone: a closed queue drops what it is given.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  // True from the post that attaches an idle source until the drain takes the batch, so closures
  // posted in between share that one source.
  bool scheduled = false;
  // Set by the shell's destructor under the mutex. After that post_to drops closures and a pending
  // drain runs none.
  bool closed = false;
  GMainContext* context = nullptr;
};

gboolean drain_main_queue(gpointer data) {
  auto& queue = **static_cast<std::shared_ptr<MainQueue>*>(data);
  std::deque<std::function<void()>> batch;
  bool closed = false;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    // The batch is taken under the lock but run without it, so a closure may post again. Such a
    // post finds `scheduled` cleared, attaches a fresh source and runs in a later drain instead of
    // extending this one.
    batch.swap(queue.items);
    queue.scheduled = false;
    closed = queue.closed;
  }
  // Dropped closures go outside the lock: a reply they hold posts again.
  if (closed) return G_SOURCE_REMOVE;
  for (auto& fn : batch) {
    try {
      fn();
    } catch (...) {
      // One failed closure must not take the loop, or the closures after it, down with it.
    }
  }
  return G_SOURCE_REMOVE;
}

void post_to(const std::shared_ptr<MainQueue>& queue, std::function<void()> fn) {
  std::function<void()> dropped;
  bool schedule = false;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    if (queue->closed) {
      dropped = std::move(fn);
    } else {
      queue->items.push_back(std::move(fn));
      // Three posts before the loop turns attach one source: the first finds `scheduled` false,
      // and the other two only add their closures.
      schedule = !queue->scheduled;
      queue->scheduled = true;
    }
  }
  // A dropped closure is destroyed outside the lock: a reply it holds posts again.
  if (!schedule) return;
  GSource* source = g_idle_source_new();
  // The source owns a heap copy of the shared pointer, which keeps the queue alive until the
  // source is destroyed. The last argument is the destroy callback that frees the copy.
  g_source_set_callback(source, drain_main_queue, new std::shared_ptr<MainQueue>(queue),
                        [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  g_source_attach(source, queue->context);
  // The context took its own reference when the source was attached, so the one from creation is
  // given back.
  g_source_unref(source);
}

void set_command_response(SoupServerMessage* msg, const CommandAnswer& answer) {
  // Both failures and results answer the request: a failure becomes status 400 with its text as
  // the body. The bytes are copied because `answer` may be gone before libsoup writes them.
  switch (answer.kind) {
    case CommandAnswer::Kind::Json: set_text_response(msg, SOUP_STATUS_OK, "application/json", answer.text); break;
    case CommandAnswer::Kind::Bytes:
      soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
      soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY,
                                       reinterpret_cast<const char*>(answer.bytes.data()), answer.bytes.size());
      break;
    case CommandAnswer::Kind::Failure:
      set_text_response(msg, SOUP_STATUS_BAD_REQUEST, "text/plain; charset=utf-8", answer.text);
      break;
  }
}

std::string header_or_empty(SoupMessageHeaders* headers, const char* name) {
  const char* value = soup_message_headers_get_one(headers, name);
  return value ? value : "";
}

// A malformed escape, or an escaped zero byte, makes GLib return null, which becomes nullopt. The
// result is copied so that the GLib string can be freed here.
std::optional<std::string> decoded(std::string_view text) {
  char* raw = g_uri_unescape_string(std::string(text).c_str(), nullptr);
  if (!raw) return std::nullopt;
  std::string out(raw);
  g_free(raw);
  return out;
}

}  // namespace

// State shared by the shell's methods, the libsoup callbacks and the queued closures. Three
// mutexes each guard their own group: the handlers, the window model and the run state. Callbacks
// and several closures hold a plain pointer to it, so the destructor closes the queue and
// disconnects the server before the core can go.
struct HttpShell::Core {
  HttpShell* shell = nullptr;
  AppFileSource files;
  HttpShellLimits limits;
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  GMainContext* context = g_main_context_new();
  SoupServer* server = nullptr;
  HttpAccess access;
  // Starts as the constructing thread and is replaced when run() begins. It is atomic because
  // on_main_thread() may be asked from other threads.
  std::atomic<std::thread::id> main_thread{std::this_thread::get_id()};

  // Guards the command handler and the scheme table. Users copy a handler out under it and call
  // the copy after unlocking.
  std::mutex handler_mutex;
  CommandHandler command_handler;
  // The transparent comparison lets a lookup use a string_view without building a string.
  std::map<std::string, SchemeHandler, std::less<>> schemes;

  // An open /events answer and the bytes appended to it that are not written yet.
  struct EventStream {
    // Holds a reference, given back by the "finished" callback or, for streams still open then, by
    // the shell's destructor.
    SoupServerMessage* msg;
    // Raised by append_event and lowered as libsoup reports bytes written; compared with the
    // backlog limit before each append.
    std::size_t unsent = 0;
    bool dropped = false;
  };
  std::vector<std::unique_ptr<EventStream>> streams;  // main loop only

  std::once_flag runtime_once;
  std::unique_ptr<TaskRuntime> runtime;

  // Guards the windows and both records below. It is mutable so that the const readers can lock
  // it.
  mutable std::mutex model_mutex;
  ScriptedWindows windows;
  std::vector<RecordedWindowOp> window_ops;
  std::vector<std::string> opened_urls;

  // Guards the two request handlers, `running` and `early_closes`.
  std::mutex run_mutex;
  std::function<bool(std::string_view)> on_close_requested;
  std::function<bool(int)> on_exit_requested;
  // Its being set is what ends the loop in run(). The first code stored is kept.
  std::optional<int> exit_code;  // main loop only
  bool running = false;
  // Labels passed to request_close() before the loop is ready; run() replays them after set-up.
  std::vector<std::string> early_closes;

  void handle(SoupServerMessage* msg);
  void handle_file(SoupServerMessage* msg, std::string_view path);
  void handle_ipc(SoupServerMessage* msg, std::string_view name);
  void handle_shell_op(SoupServerMessage* msg, std::string_view op);
  void handle_events(SoupServerMessage* msg);
  void handle_scheme(SoupServerMessage* msg, std::string_view rest);
  void append_event(EventStream& stream, std::string_view chunk);
  void broadcast(const std::string& chunk);
};

namespace {

HttpAccess::Request access_request(SoupServerMessage* msg) {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  // The origin stays optional so that a missing header differs from an empty one: a missing one is
  // let on to the token checks, while an empty one is compared with the server's origin.
  return HttpAccess::Request{
      .origin = soup_message_headers_get_one(headers, "Origin")
                    ? std::optional<std::string>(header_or_empty(headers, "Origin"))
                    : std::nullopt,
      .token_header = header_or_empty(headers, "X-Torvel-Token"),
      .cookie_header = header_or_empty(headers, "Cookie"),
      .query = query_of(msg),
  };
}

// Runs once the request's headers are in, before its body is read: a refused or oversized
// request is answered here, so its body is never taken and no handler sees it.
void early_check(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto& core = *static_cast<HttpShell::Core*>(data);
  // Access comes first, so a caller without the token gets the refusal whatever the size or
  // encoding of its body.
  if (!core.access.allows(access_request(msg))) return refuse_before_body(msg);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  // A chunked body has no length to check before it is read; the page never sends one.
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED) {
    set_text_response(msg, SOUP_STATUS_LENGTH_REQUIRED, "text/plain; charset=utf-8",
                      "a request body must be sent with its length");
    return;
  }
  // Chunked bodies had to be turned away above, because libsoup reports a length of 0 for them and
  // they would pass here. A body of exactly max_body bytes is accepted.
  if (soup_message_headers_get_content_length(headers) > static_cast<goffset>(core.limits.max_body)) {
    set_text_response(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "text/plain; charset=utf-8",
                      "the request body is too large");
    // libsoup still reads the body to keep the connection in step; it is dropped as it comes.
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  }
}

void handle_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  static_cast<HttpShell::Core*>(data)->handle(msg);
}

}  // namespace

void HttpShell::Core::handle(SoupServerMessage* msg) {
  // The early check answered it already.
  if (soup_server_message_get_status(msg) != 0) return;
  const std::string_view path = g_uri_get_path(soup_server_message_get_uri(msg));
  const std::string_view method = soup_server_message_get_method(msg);
  // Returns what follows the prefix, so "/ipc/save" gives "save" for "/ipc/".
  auto route = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (!path.starts_with(prefix)) return std::nullopt;
    return path.substr(prefix.size());
  };
  // Scheme addresses take any method. The next routes also test theirs, so a GET under "/ipc/"
  // falls through to the file lookup, and a PUT there ends in the 405 at the bottom.
  if (auto rest = route("/s/")) return handle_scheme(msg, *rest);
  if (auto name = route("/ipc/"); name && method == "POST") return handle_ipc(msg, *name);
  if (auto op = route("/shell/"); op && method == "POST") return handle_shell_op(msg, *op);
  if (path == "/events" && method == "GET") return handle_events(msg);
  if (method == "GET" || method == "HEAD") return handle_file(msg, path == "/" ? "/index.html" : path);
  set_text_response(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain; charset=utf-8", "method not allowed");
}

void HttpShell::Core::handle_file(SoupServerMessage* msg, std::string_view path) {
  std::optional<AppFile> file;
  // A name that cannot be decoded, an unset file source and an unknown file all give the same 404.
  if (auto name = decoded(path); name && files) file = files(*name);
  if (!file) {
    set_text_response(msg, SOUP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", "not found");
    return;
  }
  // The page's own scripts and images carry the cookie; the first load brought the token in its
  // address instead.
  if (access.token_in_query(query_of(msg))) {
    soup_message_headers_append(soup_server_message_get_response_headers(msg), "Set-Cookie",
                                access.set_cookie_value().c_str());
  }
  // Every address the page loads is under this origin, scheme addresses included.
  if (page_document_type(file->mime)) {
    soup_message_headers_append(soup_server_message_get_response_headers(msg), "Content-Security-Policy",
                                page_content_policy().c_str());
  }
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  // libsoup keeps this pointer without copying, so the file's bytes have to stay valid until the
  // response is written, which happens after this method returns.
  soup_server_message_set_response(msg, std::string(file->mime).c_str(), SOUP_MEMORY_STATIC, file->bytes.data(),
                                   file->bytes.size());
}

void HttpShell::Core::handle_ipc(SoupServerMessage* msg, std::string_view encoded_name) {
  auto name = decoded(encoded_name);
  if (!name || name->empty()) {
    set_text_response(msg, SOUP_STATUS_BAD_REQUEST, "text/plain; charset=utf-8", "no command name");
    return;
  }
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  // An empty body can have null data, which is replaced by "" before the view is built.
  const std::string_view data(body->data ? body->data : "", static_cast<std::size_t>(body->length));
  const std::string type = header_or_empty(soup_server_message_get_request_headers(msg), "Content-Type");
  CommandPayload payload;
  // The prefix test also accepts a type followed by parameters. Any other type is read as JSON,
  // and an empty body of such a type leaves the payload at its default.
  if (type.starts_with("application/octet-stream")) {
    payload = Bytes(data.begin(), data.end());
  } else if (!data.empty()) {
    // With exceptions turned off, invalid text yields a discarded value, which is tested next.
    nlohmann::json args = nlohmann::json::parse(data, nullptr, false);
    if (args.is_discarded()) {
      set_text_response(msg, SOUP_STATUS_BAD_REQUEST, "text/plain; charset=utf-8",
                        "the arguments of " + *name + " are not valid JSON");
      return;
    }
    payload = std::move(args);
  }
  // Shared with the reply closure, which looks here to see whether the message finished before its
  // answer came.
  auto pending = std::make_shared<PendingMessage>(msg);
  CommandRequest request{
      .name = *name,
      .payload = std::move(payload),
      .reply = ReplyHandle([queue = queue, pending](CommandAnswer answer) mutable {
        // The reply may come on another thread, so it only posts. It holds the queue rather than
        // the core: an answer given after the shell is gone meets a closed queue and is dropped.
        post_to(queue, [pending, answer = std::move(answer)] {
          // When the message is already finished there is no one left to answer, so the message is
          // not touched.
          if (pending->finished) return;
          set_command_response(pending->msg, answer);
          soup_server_message_unpause(pending->msg);
        });
      }),
      .window = "main",
  };
  CommandHandler handler;
  {
    // The handler is copied so that the lock is not held while it runs; it may then replace the
    // command handler itself without deadlock.
    std::lock_guard<std::mutex> lock(handler_mutex);
    handler = command_handler;
  }
  hand_to_command_handler(handler, request);
}

void HttpShell::Core::handle_shell_op(SoupServerMessage* msg, std::string_view op) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  const std::string_view data(body->data ? body->data : "", static_cast<std::size_t>(body->length));
  nlohmann::json args = data.empty() ? nlohmann::json::object() : nlohmann::json::parse(data, nullptr, false);
  // Invalid JSON, an array or a bare value all count as no arguments, and text_of() then gives an
  // empty string for every key.
  if (!args.is_object()) args = nlohmann::json::object();
  auto text_of = [&](const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto answer = [&](const tl::expected<nlohmann::json, std::string>& outcome) {
    if (outcome) {
      set_text_response(msg, SOUP_STATUS_OK, "application/json", outcome->dump());
    } else {
      set_text_response(msg, SOUP_STATUS_BAD_REQUEST, "text/plain; charset=utf-8", outcome.error());
    }
  };
  // Turns a success without a value into JSON null, so the page receives the body "null".
  auto done = [](const tl::expected<void, std::string>& outcome) -> tl::expected<nlohmann::json, std::string> {
    if (!outcome) return tl::make_unexpected(outcome.error());
    return nlohmann::json();
  };
  // Read once, before the operation. A missing window counts as not maximized, so a toggle then
  // asks for Maximize and window() reports that the window was not found.
  const bool maximized = shell->window_state("main").value_or(ScriptedWindow{}).maximized;
  if (op == "minimize") return answer(done(shell->window("main", WindowOp::Minimize)));
  if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
    return answer(done(shell->window("main", maximized ? WindowOp::Unmaximize : WindowOp::Maximize)));
  }
  if (op == "start_dragging") return answer(done(shell->window("main", WindowOp::StartDrag)));
  if (op == "is_maximized") return answer(nlohmann::json(maximized));
  if (op == "close") {
    // Like the close button: the run's close handler decides, normally by starting the orderly
    // shutdown.
    shell->request_close("main");
    // The answer does not wait for the close handler, because request_close() only queues the
    // request or keeps it for run().
    return answer(nlohmann::json());
  }
  if (op == "pick_folder") {
    auto folder = shell->pick_folder(text_of("title"));
    // No chosen folder is a success with null, not an error.
    return answer(folder ? nlohmann::json(*folder) : nlohmann::json());
  }
  if (op == "open_url") return answer(done(shell->open_url(text_of("url"))));
  answer(tl::make_unexpected("unknown shell operation: " + std::string(op)));
}

void HttpShell::Core::handle_events(SoupServerMessage* msg) {
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  // With a chunked body of no declared length, the answer can stay open and take events until the
  // client leaves or the stream is dropped.
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  // Chunks already written are let go; otherwise the body would grow for as long as the stream is
  // open.
  soup_message_body_set_accumulate(body, FALSE);
  // Each stream has its own allocation, so the address given to the signal below stays valid when
  // the vector grows. The added reference keeps the message alive while it is listed.
  auto& stream = *streams.emplace_back(std::make_unique<EventStream>(SOUP_SERVER_MESSAGE(g_object_ref(msg))));
  g_signal_connect(msg, "wrote-body-data", G_CALLBACK(+[](SoupServerMessage*, guint written, gpointer data) {
                     auto& sent = *static_cast<EventStream*>(data);
                     // Capped at what is counted as unsent, since the unsigned value would
                     // otherwise wrap to a huge backlog and get the stream dropped.
                     sent.unsent -= std::min<std::size_t>(sent.unsent, written);
                   }),
                   &stream);
  g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* done, gpointer data) {
                     auto& open = static_cast<HttpShell::Core*>(data)->streams;
                     std::erase_if(open, [done](const auto& each) {
                       if (each->msg != done) return false;
                       // The write callback points at this stream, so it is disconnected before
                       // the erase frees the stream.
                       g_signal_handlers_disconnect_by_data(done, each.get());
                       return true;
                     });
                     // Gives back the reference taken when the stream was added to the list.
                     g_object_unref(done);
                   }),
                   this);
  // A first comment, so the page's stream opens before the first event.
  append_event(stream, ":\n\n");
}

// Queues one chunk, or gives up on a client that reads too slowly. With a limit of 1000 and 900
// bytes unsent, a chunk of 200 drops the stream; with nothing unsent, a chunk of 5000 is still
// sent.
void HttpShell::Core::append_event(EventStream& stream, std::string_view chunk) {
  if (stream.dropped) return;
  // One event larger than the bound still goes to a client that has read all before it.
  if (stream.unsent > 0 && stream.unsent + chunk.size() > limits.stream_backlog) {
    // Shut down under libsoup, whose write then fails: it finishes the message, which takes the
    // stream off the list, and closes the connection.
    stream.dropped = true;
    if (GSocket* socket = message_socket(stream.msg)) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    // A message waiting for data is not writing, so it is woken to run into the closed socket.
    soup_server_message_unpause(stream.msg);
    return;
  }
  stream.unsent += chunk.size();
  soup_message_body_append(soup_server_message_get_response_body(stream.msg), SOUP_MEMORY_COPY, chunk.data(),
                           chunk.size());
  // libsoup stops when a chunked body runs out of chunks, so each append has to wake the message
  // again.
  soup_server_message_unpause(stream.msg);
}

void HttpShell::Core::broadcast(const std::string& chunk) {
  // A slow stream is only marked and shut down by append_event; taking it off the list is left to
  // the "finished" callback.
  for (const auto& stream : streams) append_event(*stream, chunk);
}

void HttpShell::Core::handle_scheme(SoupServerMessage* msg, std::string_view rest) {
  const std::size_t slash = rest.find('/');
  // For "media/a/b.jpg" the scheme is "media" and the path below becomes "/a/b.jpg". Without a
  // slash the whole text is the scheme and the path is "/".
  const std::string_view scheme = rest.substr(0, slash);
  SchemeHandler handler;
  {
    std::lock_guard<std::mutex> lock(handler_mutex);
    if (auto it = schemes.find(scheme); it != schemes.end()) handler = it->second;
  }
  // Covers both an unregistered scheme and one registered with an empty handler.
  if (!handler) {
    set_text_response(msg, SOUP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", "not found");
    return;
  }
  // The path as a custom scheme's own address carries it: undecoded, with its leading "/".
  // libsoup has already turned escaped unreserved characters ("%31") into themselves.
  std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  serve_scheme_request(msg, std::move(path), handler,
                       [queue = queue](std::function<void()> fn) { post_to(queue, std::move(fn)); });
}

HttpShell::HttpShell(AppFileSource files, HttpShellLimits limits) : core_(std::make_shared<Core>()) {
  core_->shell = this;
  core_->files = std::move(files);
  core_->limits = limits;
  // The queue holds its own reference to the context, apart from the one the destructor gives
  // back.
  core_->queue->context = g_main_context_ref(core_->context);
}

HttpShell::~HttpShell() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(core_->queue->mutex);
    // Closed before anything else is torn down, since queued closures hold plain pointers to the
    // shell or its core and must not run from here on.
    core_->queue->closed = true;
    dropped.swap(core_->queue->items);
  }
  // Destroyed with the mutex released, because a reply held by a closure posts again, and while
  // the core still exists.
  dropped.clear();
  if (core_->server) {
    g_main_context_push_thread_default(core_->context);
    soup_server_disconnect(core_->server);
    g_object_unref(core_->server);
    g_main_context_pop_thread_default(core_->context);
  }
  // Streams whose messages did not finish during the disconnect still hold their references.
  for (const auto& stream : core_->streams) g_object_unref(stream->msg);
  core_->streams.clear();
  // Shut down after the queue is closed, so whatever a task posts while ending is dropped.
  if (core_->runtime) core_->runtime->shutdown();
  g_main_context_unref(core_->context);
}

tl::expected<std::string, std::string> HttpShell::listen(std::string_view address) {
  auto endpoint = parse_loopback_endpoint(address);
  if (!endpoint) return tl::make_unexpected(endpoint.error());
  if (core_->server) return tl::make_unexpected(std::string("the HTTP shell listens already"));
  // On our context, which run() iterates.
  auto listening = listen_soup_server(core_->context, endpoint->host, endpoint->port, core_->limits.idle_seconds,
                                      core_->limits.header_seconds);
  if (!listening)
    return tl::make_unexpected("cannot listen on " + std::string(address) + ": " + listening.error());
  core_->server = listening->server;
  const int port = listening->port;
  // Parsing removed the brackets from an IPv6 host, and an origin needs them: "::1" becomes
  // "[::1]".
  const std::string host =
      endpoint->host.find(':') == std::string::npos ? endpoint->host : "[" + endpoint->host + "]";
  const std::string origin = "http://" + host + ":" + std::to_string(port);
  // Built only now because the real port is known after listening, and a requested port may be 0.
  // It has to be in place before the handlers below can serve a request, as the early check reads
  // it.
  core_->access = HttpAccess(random_token(), origin, port);
  soup_server_add_early_handler(core_->server, nullptr, early_check, core_.get(), nullptr);
  soup_server_add_handler(core_->server, nullptr, handle_request, core_.get(), nullptr);
  // The first page load brings the token in this query; handle_file() then hands out the cookie.
  return origin + "/?t=" + core_->access.token();
}

void HttpShell::set_command_handler(CommandHandler handler) {
  std::lock_guard<std::mutex> lock(core_->handler_mutex);
  core_->command_handler = std::move(handler);
}

void HttpShell::register_scheme(std::string name, SchemeHandler handler) {
  std::lock_guard<std::mutex> lock(core_->handler_mutex);
  // Registering a name again replaces its handler.
  core_->schemes[std::move(name)] = std::move(handler);
}

tl::expected<void, std::string> HttpShell::emit(std::string_view event, std::string json_payload) {
  if (!valid_event_name(event)) return tl::make_unexpected("invalid event name: " + std::string(event));
  // The event is framed once on the calling thread and sent to the open streams on the main loop.
  // Success means it was queued; a stream opened after the broadcast does not get it.
  post_to(core_->queue,
          [core = core_.get(), chunk = server_sent_event(event, json_payload)] { core->broadcast(chunk); });
  return {};
}

void HttpShell::post_to_main(std::function<void()> fn) { post_to(core_->queue, std::move(fn)); }

bool HttpShell::on_main_thread() const { return core_->main_thread.load() == std::this_thread::get_id(); }

TaskRuntime& HttpShell::runtime() {
  // Created on first use, and once only even when several threads ask at the same time.
  std::call_once(core_->runtime_once, [this] { core_->runtime = std::make_unique<TaskRuntime>(); });
  return *core_->runtime;
}

bool HttpShell::has_window(std::string_view label) const {
  std::lock_guard<std::mutex> lock(core_->model_mutex);
  auto it = core_->windows.find(label);
  // A closed window counts as absent here, though window_state() still returns its last state.
  return it != core_->windows.end() && !it->second.closed;
}

tl::expected<void, std::string> HttpShell::window(std::string_view label, WindowOp op) {
  std::lock_guard<std::mutex> lock(core_->model_mutex);
  auto it = core_->windows.find(label);
  if (it == core_->windows.end() || it->second.closed) {
    return tl::make_unexpected("window not found: " + std::string(label));
  }
  // Recorded only after the window was found open, so refused operations leave no entry.
  core_->window_ops.push_back(RecordedWindowOp{std::string(label), op});
  apply_window_op(core_->windows, it->second, op);
  return {};
}

// There is no folder dialog here, so the caller sees the same result as when nothing was chosen.
std::optional<std::string> HttpShell::pick_folder(std::string_view) { return std::nullopt; }

void HttpShell::message_box(std::string_view title, std::string_view text) {
  // The lengths are passed because a string_view need not end in a zero byte.
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(title.size()), title.data(), static_cast<int>(text.size()),
               text.data());
}

tl::expected<void, std::string> HttpShell::open_url(std::string_view url) {
  // Checked before recording, so opened_urls() lists only addresses that passed. Nothing is
  // launched.
  if (auto allowed = check_url_to_open(url); !allowed) return allowed;
  std::lock_guard<std::mutex> lock(core_->model_mutex);
  core_->opened_urls.emplace_back(url);
  return {};
}

// Blocks the calling thread until an exit code is set. Windows and handlers are in place before
// the set-up hook runs, so the hook can already use the windows. The context pushed here is popped
// on both ways out.
int HttpShell::run(ShellRunConfig config) {
  core_->main_thread = std::this_thread::get_id();
  g_main_context_push_thread_default(core_->context);
  {
    std::lock_guard<std::mutex> lock(core_->model_mutex);
    core_->windows.clear();
    for (const WindowSpec& wanted : config.windows)
      core_->windows[wanted.label] = ScriptedWindow{.visible = wanted.visible};
  }
  {
    std::lock_guard<std::mutex> lock(core_->run_mutex);
    core_->on_close_requested = std::move(config.on_close_requested);
    core_->on_exit_requested = std::move(config.on_exit_requested);
  }
  // `running` is still false here, so a close requested during set-up is kept in `early_closes`
  // instead of being queued.
  const tl::expected<void, std::string> setup = run_setup_hook(config.setup);
  if (!setup) {
    std::fprintf(stderr, "set-up failed: %s\n", setup.error().c_str());
    g_main_context_pop_thread_default(core_->context);
    return 101;
  }
  std::vector<std::string> early_closes;
  {
    std::lock_guard<std::mutex> lock(core_->run_mutex);
    core_->running = true;
    // Taken under the same lock that sets `running`, so each close request is either in this list
    // or posted directly, and none falls between the two.
    early_closes = std::move(core_->early_closes);
  }
  // Outside the lock, because request_close() takes run_mutex itself.
  for (std::string& label : early_closes) request_close(std::move(label));
  while (!core_->exit_code) g_main_context_iteration(core_->context, TRUE);
  g_main_context_pop_thread_default(core_->context);
  return *core_->exit_code;
}

// The decision is made on the main loop. A request made before run() waits in the queue until the
// loop turns, by which time the handlers are set.
void HttpShell::request_exit(int code) {
  post_to_main([core = core_.get(), code] {
    std::function<bool(int)> handler;
    {
      std::lock_guard<std::mutex> lock(core->run_mutex);
      // Copied so that the handler runs unlocked and may itself call request_close(), which takes
      // this mutex.
      handler = core->on_exit_requested;
    }
    // A handler that returns true takes the request over, and the loop goes on. With false, or no
    // handler, the code is stored unless an earlier one is there.
    if (handler && handler(code)) return;
    if (!core->exit_code) core->exit_code = code;
  });
}

void HttpShell::request_close(std::string label) {
  {
    std::lock_guard<std::mutex> lock(core_->run_mutex);
    if (!core_->running) {
      core_->early_closes.push_back(std::move(label));
      return;
    }
  }
  post_to_main([this, label = std::move(label)] {
    std::function<bool(std::string_view)> handler;
    {
      std::lock_guard<std::mutex> lock(core_->run_mutex);
      handler = core_->on_close_requested;
    }
    // True from the handler keeps the window open. Otherwise it is closed in the model, and a
    // label that no longer names an open window is ignored.
    if (handler && handler(label)) return;
    (void)window(label, WindowOp::Close);
  });
}

tl::expected<std::string, std::string> HttpShell::resource_dir() const { return resources_beside_executable(); }

std::optional<ScriptedWindow> HttpShell::window_state(const std::string& label) const {
  std::lock_guard<std::mutex> lock(core_->model_mutex);
  auto it = core_->windows.find(label);
  if (it == core_->windows.end()) return std::nullopt;
  // Returns a copy, closed windows included, so the caller can read it without the lock.
  return it->second;
}

std::vector<RecordedWindowOp> HttpShell::window_ops() const {
  std::lock_guard<std::mutex> lock(core_->model_mutex);
  return core_->window_ops;
}

std::vector<std::string> HttpShell::opened_urls() const {
  std::lock_guard<std::mutex> lock(core_->model_mutex);
  return core_->opened_urls;
}

}  // namespace torvel
