// One scheme of the desktop shell served again on a loopback HTTP address, for the media element:
// WebKitGTK's media player loads from http:// but from no custom scheme, so a <video> of a
// media:// address never plays. The address is
//   http://127.0.0.1:PORT/SECRET/SCHEME/PATH?QUERY
// with a port the system picks and a secret drawn anew for every run. The media element's
// requests carry no header of ours, so the secret travels in the address; only the program's own
// pages are told it. The handler is the one the custom scheme uses, called with the request built
// the same way (raw path with its leading "/", query, method, headers with Range).
//
// Refused without calling the handler: a Host header other than 127.0.0.1:PORT (a page of
// another site reaching the port through a name rebound to 127.0.0.1), a wrong or missing secret
// (403, the connection closed without reading the request's body); another path or scheme (404);
// a method other than GET and HEAD (405). The connections are those of listen_soup_server. No CORS header is
// added: the media element does not ask for one, and the handler's answers carry their own.
#pragma once

#include <libsoup/soup.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "library/core/thread.h"
#include "platform/gtk_shell/main_queue.h"
#include "platform/shell/shell.h"

namespace torvel {

class LoopbackSchemeServer {
 public:
  // The scheme's handler at the time of a request; an empty one answers 404. Called on the
  // server's thread.
  using HandlerLookup = std::function<SchemeHandler()>;

  // Listens on 127.0.0.1 and serves `scheme` on a thread of its own, with a GLib main context of
  // its own, so that reading a file's pieces never holds up the windows. Fails with libsoup's
  // text when it cannot listen. From any thread.
  static tl::expected<std::unique_ptr<LoopbackSchemeServer>, std::string> start(std::string scheme,
                                                                                HandlerLookup lookup);

  // Stops the thread and closes the server. Answers still to come are dropped.
  ~LoopbackSchemeServer();
  LoopbackSchemeServer(const LoopbackSchemeServer&) = delete;
  LoopbackSchemeServer& operator=(const LoopbackSchemeServer&) = delete;

  // "http://127.0.0.1:PORT/SECRET", to which the page adds "/SCHEME/PATH?QUERY". It holds the
  // secret: give it to the program's pages only, never to a log.
  const std::string& base() const { return base_; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT", without the secret: what the page's content policy names.
  std::string origin() const { return "http://" + host_; }

 private:
  // What a request asks for: the status it is refused with, or the handler's path.
  struct Route {
    guint refusal = 0;
    std::string path;
  };

  LoopbackSchemeServer(std::string scheme, HandlerLookup lookup);
  static void early_check(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  static void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self);
  Route route(SoupServerMessage* msg) const;

  const std::string scheme_;
  const HandlerLookup lookup_;
  const std::string secret_;
  GMainContext* context_;
  std::shared_ptr<MainQueue> queue_;  // shared with the answers still to come
  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::string host_;  // "127.0.0.1:PORT"
  std::string base_;
  std::atomic<bool> stopping_{false};
  NamedThread thread_;
};

}  // namespace torvel
