// The loopback benchmark: C clients on threads of this process make N requests to the loopback
// HTTP shell, each on a connection of its own (the requests say "Connection: close", as the shell
// says in every answer), half of them for a small scheme answer, half for an unknown scheme (404).
// It prints the process's anonymous memory (RssAnon) after a warm-up and after 50,000, 100,000 and
// 200,000 requests, with the open descriptors beside it; the target is flat (under 2 MiB between
// 50,000 and the end). With --bare-libsoup the same requests go to a SoupServer listening itself
// with no code of the shell, for the figure of libsoup's own listener.
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_shell/http_shell.h"
#include "platform/loopback/tests/http_test_client.h"

namespace torvel {
namespace {

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::strtol(line.c_str() + length, nullptr, 10);
  }
  return -1;
}

// One request on a connection of its own, read until the server closes; the status, 0 on failure.
int ask(int port, const std::string& head) {
  const int fd = http_test::connect_to(port);
  if (fd < 0) return 0;
  std::string got;
  const bool sent = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
  const bool closed = sent && http_test::read_to_close(fd, got);
  ::close(fd);
  return closed ? http_test::parse_reply(got).status : 0;
}

const std::string kThumb(4096, 't');

// A bare libsoup server on its own thread: soup_server_listen, one handler answering the same
// bodies, nothing else.
struct BareServer {
  GMainContext* context = g_main_context_new();
  SoupServer* server = nullptr;
  std::atomic<bool> stopping{false};
  std::thread loop;
  int port = 0;

  BareServer() {
    g_main_context_push_thread_default(context);
    server = soup_server_new("server-header", "Torvel", nullptr);
    soup_server_add_handler(
        server, nullptr,
        +[](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
          const bool known = std::strncmp(path, "/s/thumb/", 9) == 0;
          soup_server_message_set_status(msg, known ? 200 : 404, nullptr);
          soup_server_message_set_response(msg, "image/jpeg", SOUP_MEMORY_STATIC, known ? kThumb.data() : "",
                                           known ? kThumb.size() : 0);
        },
        nullptr, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      std::fprintf(stderr, "cannot listen: %s\n", error->message);
      std::exit(1);
    }
    GSList* uris = soup_server_get_uris(server);
    port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    g_main_context_pop_thread_default(context);
    loop = std::thread([this] {
      g_main_context_push_thread_default(context);
      while (!stopping) g_main_context_iteration(context, TRUE);
      g_main_context_pop_thread_default(context);
    });
  }
  ~BareServer() {
    stopping = true;
    g_main_context_wakeup(context);
    loop.join();
    soup_server_disconnect(server);
    g_object_unref(server);
    g_main_context_unref(context);
  }
};

int run(int argc, char** argv) {
  long total = 200000;
  int clients = 4;
  bool bare = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--requests=", 0) == 0) total = std::stol(arg.substr(11));
    else if (arg.rfind("--clients=", 0) == 0) clients = std::stoi(arg.substr(10));
    else if (arg == "--bare-libsoup") bare = true;
    else {
      std::fprintf(stderr, "usage: bench_loopback [--requests=N] [--clients=C] [--bare-libsoup]\n");
      return 2;
    }
  }

  std::unique_ptr<HttpShell> shell;
  std::unique_ptr<BareServer> bare_server;
  std::thread shell_loop;
  int port = 0;
  std::string token;
  if (bare) {
    bare_server = std::make_unique<BareServer>();
    port = bare_server->port;
  } else {
    shell = std::make_unique<HttpShell>([](std::string_view) -> std::optional<AppFile> { return std::nullopt; });
    auto url = shell->listen("127.0.0.1:0");
    if (!url) {
      std::fprintf(stderr, "%s\n", url.error().c_str());
      return 1;
    }
    const std::size_t colon = url->rfind(':');
    port = std::stoi(url->substr(colon + 1));
    token = url->substr(url->find("?t=") + 3);
    shell->register_scheme("thumb", [](SchemeRequest, SchemeResponder responder) {
      responder.respond(
          SchemeResponse{200, {{"Content-Type", "image/jpeg"}}, Bytes(kThumb.begin(), kThumb.end())});
    });
    shell_loop = std::thread([&] {
      ShellRunConfig config;
      config.windows = {{"main", false}};
      (void)shell->run(std::move(config));
    });
  }
  const std::string known =
      "GET /s/thumb/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Torvel-Token: " + token + "\r\nConnection: close\r\n\r\n";
  const std::string unknown =
      "GET /s/nothing/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Torvel-Token: " + token + "\r\nConnection: close\r\n\r\n";

  std::atomic<long> failed{0};
  auto make = [&](long count) {
    std::atomic<long> next{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        for (long i = next++; i < count; i = next++) {
          const int status = ask(port, i % 2 == 0 ? known : unknown);
          if (status != (i % 2 == 0 ? 200 : 404)) ++failed;
        }
      });
    }
    for (auto& thread : threads) thread.join();
  };

  std::printf("loopback %s, %d clients, one connection a request\n",
              bare ? "bare libsoup server (its own listener)" : "HTTP shell", clients);
  constexpr long kWarmUp = 5000;
  make(kWarmUp);
  const long warm_kib = status_kib("RssAnon:");
  std::printf("after %7ld requests: RssAnon %7.1f MiB, %d descriptors\n", kWarmUp, warm_kib / 1024.0,
              http_test::open_descriptors());
  long done = kWarmUp;
  long at_50k_kib = 0;
  std::vector<long> milestones;
  for (const long milestone : {50000L, 100000L, 200000L}) {
    if (milestone < total) milestones.push_back(milestone);
  }
  milestones.push_back(std::max(total, kWarmUp));
  for (const long milestone : milestones) {
    make(milestone - done);
    done = milestone;
    const long kib = status_kib("RssAnon:");
    if (milestone == 50000) at_50k_kib = kib;
    std::printf("after %7ld requests: RssAnon %7.1f MiB, %d descriptors\n", milestone, kib / 1024.0,
                http_test::open_descriptors());
    std::fflush(stdout);
  }
  if (total >= 200000) {
    const double growth = (status_kib("RssAnon:") - at_50k_kib) / 1024.0;
    std::printf(
        "anonymous memory from 50,000 to 200,000 requests: %+.1f MiB (%.0f B a request; target flat: "
        "under 2 MiB) %s\n",
        growth, growth * 1024 * 1024 / 150000, growth < 2 ? "met" : "MISSED");
  }
  std::printf("failed requests: %ld\n", failed.load());

  if (shell) {
    shell->request_exit(0);
    shell_loop.join();
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace torvel

int main(int argc, char** argv) { return torvel::run(argc, argv); }
