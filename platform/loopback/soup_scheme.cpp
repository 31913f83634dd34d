// The pieces the loopback HTTP shell and the desktop shell's media address share over libsoup 3.
#include "platform/loopback/soup_scheme.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace torvel {

std::string random_token() {
  unsigned char raw[32];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char byte : raw) {
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 15]);
  }
  return token;
}

bool same_secret(std::string_view candidate, std::string_view secret) {
  if (secret.empty() || candidate.size() != secret.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    difference |= static_cast<unsigned char>(candidate[i] ^ secret[i]);
  }
  return difference == 0;
}

namespace {

void close_after_answer(SoupServerMessage* msg, gpointer) {
  soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
}

// A client's address as text, the key of its connection: on one listening socket no two open
// connections share it.
std::string client_key(GSocketAddress* address) {
  if (!G_IS_INET_SOCKET_ADDRESS(address)) return {};
  GInetSocketAddress* inet = G_INET_SOCKET_ADDRESS(address);
  char* ip = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
  std::string key = std::string(ip) + " " + std::to_string(g_inet_socket_address_get_port(inet));
  g_free(ip);
  return key;
}

// The sockets of a server's open connections by their client's address, which is all a request
// tells of its connection once libsoup is handed streams rather than sockets. Entries go when
// libsoup lets go of their connection, on whichever thread drops it last.
struct OpenConnections {
  std::mutex mutex;
  std::unordered_map<std::string, GSocket*> by_client;  // unowned: alive with their connection

  GSocket* find(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = by_client.find(key);
    return it == by_client.end() ? nullptr : it->second;
  }
};

// One entry of OpenConnections, removed as its connection is finalized. A connection that has
// closed may outlive it while a new one from the same client address opens: the entry is then the
// new one's, and stays.
struct OpenEntry {
  std::shared_ptr<OpenConnections> open;
  std::string key;
  GSocket* socket;

  static void release(gpointer self, GObject*) {
    auto* entry = static_cast<OpenEntry*>(self);
    {
      std::lock_guard<std::mutex> lock(entry->open->mutex);
      const auto it = entry->open->by_client.find(entry->key);
      if (it != entry->open->by_client.end() && it->second == entry->socket) entry->open->by_client.erase(it);
    }
    delete entry;
  }
};

// A server's own listening socket. libsoup 3.2's listener keeps a reference to every socket it
// accepts, for good; so the server never listens itself: each connection is accepted here and
// handed to it as a stream, and is gone once libsoup lets go of it. Lives as the server's data.
struct Listener {
  SoupServer* server;     // the one whose data this is
  GMainContext* context;  // the server's
  guint idle_seconds;
  guint header_seconds;
  GSocket* socket = nullptr;
  GSource* watch = nullptr;  // waiting for connections, or for the end of a pause
  std::shared_ptr<OpenConnections> open = std::make_shared<OpenConnections>();

  ~Listener() {
    if (watch) {
      g_source_destroy(watch);
      g_source_unref(watch);
    }
    if (socket) {
      (void)g_socket_close(socket, nullptr);
      g_object_unref(socket);
    }
  }

  void wait_for_connections() {
    GSocketSourceFunc ready = [](GSocket*, GIOCondition, gpointer self) {
      return static_cast<Listener*>(self)->accept_waiting();
    };
    set_watch(g_socket_create_source(socket, G_IO_IN, nullptr), G_SOURCE_FUNC(ready));
  }

  static gboolean resume(gpointer self) {
    static_cast<Listener*>(self)->wait_for_connections();
    return G_SOURCE_REMOVE;
  }

  void set_watch(GSource* source, GSourceFunc ready) {
    if (watch) g_source_unref(watch);
    watch = source;
    g_source_set_callback(watch, ready, this, nullptr);
    g_source_attach(watch, context);
  }

  gboolean accept_waiting() {
    // A bounded number at a time, so the connections already open are served between the rounds.
    for (int round = 0; round < 64; ++round) {
      GError* error = nullptr;
      GSocket* accepted = g_socket_accept(socket, nullptr, &error);
      if (accepted == nullptr) {
        const bool drained = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
        const bool exhausted = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TOO_MANY_OPEN_FILES) ||
                               g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE);
        g_error_free(error);
        if (drained) return G_SOURCE_CONTINUE;
        // Out of descriptors: the waiting connection stays readable, so accepting again at once
        // would spin. The waiting ones wait in the backlog for a second while others close.
        if (exhausted) {
          set_watch(g_timeout_source_new_seconds(1), resume);
          return G_SOURCE_REMOVE;
        }
        continue;  // a client that went before its accept
      }
      hand_over(accepted);
      g_object_unref(accepted);
    }
    return G_SOURCE_CONTINUE;
  }

  void hand_over(GSocket* accepted) {
    g_socket_set_option(accepted, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
    // libsoup waits for every read and write through a source made on the socket, which ends the
    // wait with an error once the socket's time-out has passed; libsoup then closes the connection.
    g_socket_set_timeout(accepted, idle_seconds);
    GSocketConnection* connection = g_socket_connection_factory_create_connection(accepted);
    GSocketAddress* local = g_socket_get_local_address(accepted, nullptr);
    GSocketAddress* remote = g_socket_get_remote_address(accepted, nullptr);
    const std::string key = remote ? client_key(remote) : std::string();
    if (local && !key.empty()) {
      {
        std::lock_guard<std::mutex> lock(open->mutex);
        open->by_client[key] = accepted;
      }
      g_object_weak_ref(G_OBJECT(connection), OpenEntry::release, new OpenEntry{open, key, accepted});
      (void)soup_server_accept_iostream(server, G_IO_STREAM(connection), local, remote, nullptr);
    } else {
      (void)g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);  // gone already
    }
    g_clear_object(&local);
    g_clear_object(&remote);
    g_object_unref(connection);
  }
};

constexpr char kListenerKey[] = "torvel-listener";
constexpr char kSocketKey[] = "torvel-socket";

// Ends the connection once its headers are late: both directions are shut, so libsoup's pending
// read ends and libsoup closes the connection and gives its descriptor back. The socket is held
// here, so a connection that has gone by then costs nothing but a failed shutdown.
gboolean headers_late(gpointer socket) {
  (void)g_socket_shutdown(G_SOCKET(socket), TRUE, TRUE, nullptr);
  return G_SOURCE_REMOVE;
}

void cancel_deadline(SoupServerMessage*, gpointer source) { g_source_destroy(static_cast<GSource*>(source)); }

// Runs as a request starts, before its headers are read. Each connection carries one request
// (see listen_soup_server), whose start is the connection's accept.
void limit_connection(SoupServer*, SoupServerMessage* msg, gpointer data) {
  const auto* listener = static_cast<const Listener*>(data);
  if (GSocket* socket = listener->open->find(client_key(soup_server_message_get_remote_address(msg)))) {
    g_object_set_data_full(G_OBJECT(msg), kSocketKey, g_object_ref(socket), g_object_unref);
    // Below the sockets' priority: when the loop comes to a deadline and to headers that have
    // arrived at the same time, the headers are read first.
    GSource* deadline = g_timeout_source_new_seconds(listener->header_seconds);
    g_source_set_priority(deadline, G_PRIORITY_LOW);
    g_source_set_callback(deadline, headers_late, g_object_ref(socket), g_object_unref);
    g_source_attach(deadline, listener->context);
    g_signal_connect_data(msg, "got-headers", G_CALLBACK(cancel_deadline), deadline,
                          reinterpret_cast<GClosureNotify>(
                              +[](gpointer source, GClosure*) { g_source_unref(static_cast<GSource*>(source)); }),
                          static_cast<GConnectFlags>(0));
  }
  // Once the headers are in, so an early handler's answer has it too; and again once the body is
  // in, because an interim "100 Continue" clears the answer's headers.
  g_signal_connect(msg, "got-headers", G_CALLBACK(close_after_answer), nullptr);
  g_signal_connect(msg, "got-body", G_CALLBACK(close_after_answer), nullptr);
}

// The listening socket, bound to `address` and listening, waiting without blocking.
GSocket* listening_socket(GSocketAddress* address, GError** error) {
  const GSocketFamily family = g_socket_address_get_family(address);
  GSocket* socket = g_socket_new(family, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, error);
  if (socket == nullptr) return nullptr;
  if (family == G_SOCKET_FAMILY_IPV6) (void)g_socket_set_option(socket, IPPROTO_IPV6, IPV6_V6ONLY, TRUE, nullptr);
  g_socket_set_blocking(socket, FALSE);
  if (!g_socket_bind(socket, address, TRUE, error) || !g_socket_listen(socket, error)) {
    g_object_unref(socket);
    return nullptr;
  }
  return socket;
}

}  // namespace

tl::expected<ListeningServer, std::string> listen_soup_server(GMainContext* context, const std::string& ip,
                                                              int port, unsigned idle_seconds,
                                                              unsigned header_seconds) {
  GInetAddress* address = g_inet_address_new_from_string(ip.c_str());
  if (address == nullptr) return tl::make_unexpected(std::string("not an IP address"));
  GSocketAddress* socket_address = g_inet_socket_address_new(address, static_cast<guint16>(port));
  g_object_unref(address);
  GError* error = nullptr;
  GSocket* socket = listening_socket(socket_address, &error);
  g_object_unref(socket_address);
  if (socket == nullptr) {
    std::string text = error ? error->message : "cannot listen";
    g_clear_error(&error);
    return tl::make_unexpected(text);
  }
  GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
  ListeningServer out{soup_server_new("server-header", "Torvel", "raw-paths", TRUE, nullptr), port};
  if (G_IS_INET_SOCKET_ADDRESS(bound)) out.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_clear_object(&bound);
  auto* listener = new Listener{.server = out.server,
                                .context = context,
                                .idle_seconds = std::max(idle_seconds, 1u),
                                .header_seconds = std::max(header_seconds, 1u),
                                .socket = socket};
  g_object_set_data_full(
      G_OBJECT(out.server), kListenerKey, listener, +[](gpointer data) { delete static_cast<Listener*>(data); });
  g_signal_connect(out.server, "request-started", G_CALLBACK(limit_connection), listener);
  listener->wait_for_connections();
  return out;
}

GSocket* message_socket(SoupServerMessage* msg) {
  return static_cast<GSocket*>(g_object_get_data(G_OBJECT(msg), kSocketKey));
}

void refuse_before_body(SoupServerMessage* msg) {
  // libsoup reads a request's whole body before it writes any answer, so the answer is written
  // here on the connection taken from it.
  GIOStream* stream = soup_server_message_steal_connection(msg);
  if (stream == nullptr) return;
  GDateTime* now = g_date_time_new_now_utc();
  char* date = soup_date_time_to_string(now, SOUP_DATE_HTTP);
  const std::string answer = std::string("HTTP/1.1 403 Forbidden\r\nDate: ") + date +
                             "\r\nServer: Torvel\r\nContent-Type: text/plain; charset=utf-8\r\n"
                             "Content-Length: 9\r\nConnection: close\r\n\r\nforbidden";
  g_free(date);
  g_date_time_unref(now);
  // The first answer on a connection fits its empty send buffer at once; a client that lets it
  // fill gets no answer rather than a wait.
  GOutputStream* out = g_io_stream_get_output_stream(stream);
  std::size_t sent = 0;
  while (G_IS_POLLABLE_OUTPUT_STREAM(out) && sent < answer.size()) {
    const gssize n = g_pollable_output_stream_write_nonblocking(
        G_POLLABLE_OUTPUT_STREAM(out), answer.data() + sent, answer.size() - sent, nullptr, nullptr);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // What the client sent past its headers is never read: the system answers it with a reset.
  g_io_stream_close(stream, nullptr, nullptr);
  g_object_unref(stream);
}

PendingMessage::PendingMessage(SoupServerMessage* m) : msg(SOUP_SERVER_MESSAGE(g_object_ref(m))) {
  finished_handler = g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer self) {
                                        static_cast<PendingMessage*>(self)->finished = true;
                                      }),
                                      this);
  soup_server_message_pause(msg);
}

PendingMessage::~PendingMessage() {
  g_signal_handler_disconnect(msg, finished_handler);
  g_object_unref(msg);
}

void set_text_response(SoupServerMessage* msg, guint status, std::string_view mime, std::string_view body) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, std::string(mime).c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

namespace {

// A body pulled from its source one piece at a time: the next piece is read when the last one has
// been written, and nothing written is kept.
struct StreamedBody {
  std::shared_ptr<BodySource> source;
  std::uint64_t left = 0;
  Bytes piece;

  static void write_next(SoupServerMessage* msg, gpointer self) {
    auto* body = static_cast<StreamedBody*>(self);
    SoupMessageBody* out = soup_server_message_get_response_body(msg);
    if (body->left == 0 || !body->source) {
      soup_message_body_complete(out);
      return;
    }
    body->piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(body->left, kBodyChunkBytes)));
    auto got = body->source->read(body->piece.data(), body->piece.size());
    if (!got || *got == 0) {
      // Status and length are out: all that is left is to end the body short.
      body->left = 0;
      body->source.reset();
      soup_message_body_complete(out);
      return;
    }
    const std::size_t n = std::min(*got, body->piece.size());
    body->left -= n;
    soup_message_body_append(out, SOUP_MEMORY_COPY, body->piece.data(), n);
  }
};

}  // namespace

void set_scheme_response(SoupServerMessage* msg, const SchemeResponse& response) {
  soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (response.body_source) {
    // Content-Length is the source's own; a handler's copy of it would be sent twice.
    soup_message_headers_set_content_length(headers, static_cast<goffset>(response.body_source->size()));
    soup_message_body_set_accumulate(body, FALSE);
    auto* streamed = new StreamedBody{response.body_source, response.body_source->size(), {}};
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(StreamedBody::write_next), streamed);
    g_signal_connect_swapped(
        msg, "finished", G_CALLBACK(+[](gpointer self) { delete static_cast<StreamedBody*>(self); }), streamed);
    StreamedBody::write_next(msg, streamed);
    return;
  }
  soup_message_headers_set_content_length(headers, static_cast<goffset>(response.body.size()));
  soup_message_body_append(body, SOUP_MEMORY_COPY, response.body.data(), response.body.size());
  soup_message_body_complete(body);
}

std::string query_of(SoupServerMessage* msg) {
  const char* query = g_uri_get_query(soup_server_message_get_uri(msg));
  return query ? query : "";
}

void serve_scheme_request(SoupServerMessage* msg, std::string path, const SchemeHandler& handler,
                          LoopPoster post) {
  SchemeRequest request{
      .method = soup_server_message_get_method(msg),
      .path = std::move(path),
      .query = query_of(msg),
      .headers = {},
  };
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) request.headers.emplace_back(name, value);
  // The handler answers ranges itself. Left in place, libsoup would also cut a whole 200 answer
  // down to the asked range after the handler had set its headers, sending a Content-Range beside
  // the whole body's Content-Length.
  soup_message_headers_remove(soup_server_message_get_request_headers(msg), "Range");
  auto pending = std::make_shared<PendingMessage>(msg);
  SchemeResponder responder([post = std::move(post), pending](SchemeResponse response) {
    post([pending, response = std::move(response)] {
      if (pending->finished) return;
      set_scheme_response(pending->msg, response);
      soup_server_message_unpause(pending->msg);
    });
  });
  try {
    handler(std::move(request), std::move(responder));
  } catch (...) {
    // The responder, dropped unanswered, answers 500.
  }
}

}  // namespace torvel
