// What the program's libsoup servers share: a per-run secret that keeps other local programs out,
// a request answered later from any thread, and scheme requests handed to their handler exactly
// as a custom scheme of the web view hands them (raw path, query, method, headers with Range),
// their answers streamed from a BodySource. Both servers run every libsoup call on the one thread
// that iterates their GLib main context; the functions here are called there unless said.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/shell/shell.h"

namespace torvel {

// 32 bytes from getrandom as 64 lowercase hex digits. Any thread.
std::string random_token();

// Whether `candidate` equals a non-empty `secret`, comparing every byte whatever matched, so the
// time taken tells nothing of how much did. Any thread.
bool same_secret(std::string_view candidate, std::string_view secret);

// How long a connection may go without reading or writing a byte before it is closed: a client
// that never finishes its headers, or stops reading its answer, gives its descriptor back then.
// A request whose answer is still being made (a paused message) is not idle.
inline constexpr unsigned kLoopbackIdleSeconds = 60;

// How long a connection has, from its accept, to send its request's headers whole, however
// steadily it sends: a client trickling a byte now and then is never idle, and would otherwise
// hold its descriptor for good. A browser sends its headers at once. Once they are in, only the
// idle time-out applies (a large body, a long answer, an event stream).
inline constexpr unsigned kLoopbackHeaderSeconds = 20;

// A server listening on `ip` (a literal) and `port` (0 lets the system pick), with raw paths and
// its sockets on `context`, which the caller then iterates on the server's loop thread; and the
// port it got. Fails with the system's text. Call while no thread iterates `context`. The
// listening socket is the server's own, not libsoup's (whose listener keeps every socket it
// accepts): it is closed as the server is finalized.
//
// Each connection carries one request: every answer says "Connection: close" and the connection
// is closed once it is written. libsoup 3.2 never closes a kept-alive connection that its client
// has closed, so each one would hold a descriptor for good. A connection idle for
// `idle_seconds` (at least 1) is closed, and so is one whose request headers are not whole
// `header_seconds` (at least 1) after its accept. Out of descriptors, the server stops accepting
// for a second at a time, leaving the waiting connections in the system's backlog.
struct ListeningServer {
  SoupServer* server = nullptr;  // the caller's reference
  int port = 0;
};
tl::expected<ListeningServer, std::string> listen_soup_server(GMainContext* context, const std::string& ip,
                                                              int port,
                                                              unsigned idle_seconds = kLoopbackIdleSeconds,
                                                              unsigned header_seconds = kLoopbackHeaderSeconds);

// The socket of the connection carrying `msg`, on a server of listen_soup_server
// (soup_server_message_get_socket knows none of a connection handed over as a stream).
GSocket* message_socket(SoupServerMessage* msg);

// For an early handler, once the request's headers are in: answers 403 and closes the connection
// without reading a byte of the request's body, so a refused client cannot make the server take
// in what it sends. The connection is taken from libsoup; no handler sees the request.
void refuse_before_body(SoupServerMessage* msg);

// Runs a closure on the server's loop thread, from any thread. One given after the server has
// stopped is dropped unrun, on the calling thread.
using LoopPoster = std::function<void(std::function<void()>)>;

// A request answered later: the message stays paused until then. The client may go away first;
// libsoup then finishes the message, and a late answer must be dropped (check `finished`).
// Destroyed on the loop thread, or once the server is gone.
struct PendingMessage {
  SoupServerMessage* msg;
  gulong finished_handler = 0;
  bool finished = false;

  explicit PendingMessage(SoupServerMessage* m);
  ~PendingMessage();
  PendingMessage(const PendingMessage&) = delete;
  PendingMessage& operator=(const PendingMessage&) = delete;
};

void set_text_response(SoupServerMessage* msg, guint status, std::string_view mime, std::string_view body);

// Status, headers and body of a scheme answer. A BodySource is pulled one piece at a time as the
// last one has been written, on the loop thread, so a large file never sits in memory.
void set_scheme_response(SoupServerMessage* msg, const SchemeResponse& response);

// The raw query of the request's address, "" when it has none.
std::string query_of(SoupServerMessage* msg);

// Hands `msg` to `handler` as a SchemeRequest with `path` (raw, undecoded, with its leading "/")
// and the message's method, query and headers, then answers it once with what the handler
// responds, later and from any thread, through `post`. The handler answers ranges itself, so the
// Range header is taken out of libsoup's hands. A handler that throws answers 500.
void serve_scheme_request(SoupServerMessage* msg, std::string path, const SchemeHandler& handler, LoopPoster post);

}  // namespace torvel
