// The desktop shell's loopback address for the media element, over libsoup 3 on a thread of its
// own. Every libsoup call is made on that thread, except listening and closing, which happen
// while it does not run; answers given on other threads are posted to it first.
#include "platform/gtk_shell/loopback_scheme_server.h"

#include "platform/loopback/soup_scheme.h"

namespace torvel {

LoopbackSchemeServer::LoopbackSchemeServer(std::string scheme, HandlerLookup lookup)
    : scheme_(std::move(scheme)),
      lookup_(std::move(lookup)),
      secret_(random_token()),
      context_(g_main_context_new()),
      queue_(std::make_shared<MainQueue>(context_)) {}

tl::expected<std::unique_ptr<LoopbackSchemeServer>, std::string> LoopbackSchemeServer::start(
    std::string scheme, HandlerLookup lookup) {
  std::unique_ptr<LoopbackSchemeServer> self(new LoopbackSchemeServer(std::move(scheme), std::move(lookup)));
  // Never any address but loopback.
  auto listening = listen_soup_server(self->context_, "127.0.0.1", 0);
  if (!listening) return tl::make_unexpected("cannot listen on 127.0.0.1: " + listening.error());
  self->server_ = listening->server;
  self->port_ = listening->port;
  self->host_ = "127.0.0.1:" + std::to_string(self->port_);
  self->base_ = "http://" + self->host_ + "/" + self->secret_;
  soup_server_add_early_handler(self->server_, nullptr, &LoopbackSchemeServer::early_check, self.get(), nullptr);
  soup_server_add_handler(self->server_, nullptr, &LoopbackSchemeServer::handle, self.get(), nullptr);
  self->thread_ = spawn_named(self->scheme_ + "-loopback", [server = self.get()] {
    g_main_context_push_thread_default(server->context_);
    while (!server->stopping_) g_main_context_iteration(server->context_, TRUE);
    g_main_context_pop_thread_default(server->context_);
  });
  return self;
}

LoopbackSchemeServer::~LoopbackSchemeServer() {
  stopping_ = true;
  g_main_context_wakeup(context_);
  (void)thread_.join();
  // With the thread gone, what is still queued for it, and every answer given later, is dropped.
  queue_->close();
  if (server_ != nullptr) {
    g_main_context_push_thread_default(context_);
    soup_server_disconnect(server_);
    g_object_unref(server_);
    g_main_context_pop_thread_default(context_);
  }
  g_main_context_unref(context_);
}

LoopbackSchemeServer::Route LoopbackSchemeServer::route(SoupServerMessage* msg) const {
  const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
  if (host == nullptr || host != host_) return {SOUP_STATUS_FORBIDDEN, {}};
  // "/SECRET/SCHEME/PATH", raw as sent.
  std::string_view path = g_uri_get_path(soup_server_message_get_uri(msg));
  if (!path.starts_with('/')) return {SOUP_STATUS_FORBIDDEN, {}};
  path.remove_prefix(1);
  const std::size_t slash = path.find('/');
  if (!same_secret(path.substr(0, slash), secret_)) return {SOUP_STATUS_FORBIDDEN, {}};
  const std::string prefix = "/" + scheme_ + "/";
  if (slash == std::string_view::npos || !path.substr(slash).starts_with(prefix))
    return {SOUP_STATUS_NOT_FOUND, {}};
  const std::string_view method = soup_server_message_get_method(msg);
  if (method != "GET" && method != "HEAD") return {SOUP_STATUS_METHOD_NOT_ALLOWED, {}};
  return {0, std::string(path.substr(slash + prefix.size() - 1))};
}

// Runs once the request's headers are in: a refused request is answered before its body is read,
// so no handler sees it. A client without the secret has its connection closed unread.
void LoopbackSchemeServer::early_check(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                                       gpointer self) {
  const Route asked = static_cast<LoopbackSchemeServer*>(self)->route(msg);
  if (asked.refusal == 0) return;
  if (asked.refusal == SOUP_STATUS_FORBIDDEN) return refuse_before_body(msg);
  set_text_response(msg, asked.refusal, "text/plain; charset=utf-8", soup_status_get_phrase(asked.refusal));
  // libsoup still reads a body to keep the connection in step; it is dropped as it comes.
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
}

void LoopbackSchemeServer::handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  // The early check answered it already.
  if (soup_server_message_get_status(msg) != 0) return;
  auto* self = static_cast<LoopbackSchemeServer*>(data);
  Route asked = self->route(msg);
  SchemeHandler handler = self->lookup_ ? self->lookup_() : SchemeHandler();
  if (!handler) {
    set_text_response(msg, SOUP_STATUS_NOT_FOUND, "text/plain; charset=utf-8", "not found");
    return;
  }
  serve_scheme_request(msg, std::move(asked.path), handler,
                       [queue = self->queue_](std::function<void()> fn) { (void)queue->post(std::move(fn)); });
}

}  // namespace torvel
