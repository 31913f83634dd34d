// The pieces the loopback HTTP shell and the desktop shell's media address share over libsoup 3.
#include "platform/loopback/soup_scheme.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdint>
#include <memory>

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

struct ConnectionLimits {
  GMainContext* context;  // the server's
  guint idle_seconds;
  guint header_seconds;
};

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
  const auto* limits = static_cast<const ConnectionLimits*>(data);
  if (GSocket* socket = soup_server_message_get_socket(msg)) {
    // libsoup waits for every read and write through a source made on the socket, which ends the
    // wait with an error once the socket's time-out has passed; libsoup then closes the connection.
    g_socket_set_timeout(socket, limits->idle_seconds);
    // Below the sockets' priority: when the loop comes to a deadline and to headers that have
    // arrived at the same time, the headers are read first.
    GSource* deadline = g_timeout_source_new_seconds(limits->header_seconds);
    g_source_set_priority(deadline, G_PRIORITY_LOW);
    g_source_set_callback(deadline, headers_late, g_object_ref(socket), g_object_unref);
    g_source_attach(deadline, limits->context);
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

}  // namespace

tl::expected<ListeningServer, std::string> listen_soup_server(GMainContext* context, const std::string& ip,
                                                              int port, unsigned idle_seconds,
                                                              unsigned header_seconds) {
  // libsoup attaches its sockets to the thread-default context.
  g_main_context_push_thread_default(context);
  ListeningServer out{soup_server_new("server-header", "Torvel", "raw-paths", TRUE, nullptr), port};
  auto* limits = new ConnectionLimits{context, std::max(idle_seconds, 1u), std::max(header_seconds, 1u)};
  g_signal_connect_data(out.server, "request-started", G_CALLBACK(limit_connection), limits,
                        reinterpret_cast<GClosureNotify>(
                            +[](gpointer data, GClosure*) { delete static_cast<ConnectionLimits*>(data); }),
                        static_cast<GConnectFlags>(0));
  GInetAddress* address = g_inet_address_new_from_string(ip.c_str());
  GSocketAddress* socket_address =
      address ? g_inet_socket_address_new(address, static_cast<guint16>(port)) : nullptr;
  GError* error = nullptr;
  const gboolean ok = socket_address && soup_server_listen(out.server, socket_address,
                                                           static_cast<SoupServerListenOptions>(0), &error);
  if (socket_address) g_object_unref(socket_address);
  if (address) g_object_unref(address);
  g_main_context_pop_thread_default(context);
  if (!ok) {
    std::string text = error ? error->message : "not an IP address";
    g_clear_error(&error);
    g_object_unref(out.server);
    return tl::make_unexpected(text);
  }
  GSList* uris = soup_server_get_uris(out.server);
  if (uris) out.port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return out;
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
