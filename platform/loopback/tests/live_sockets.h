// The GSocket objects alive in the process, for the loopback servers' tests: from the first call
// of watch_sockets on, every GSocket constructed is counted until it is finalized, through a weak
// reference taken as it is constructed (whoever constructs it: the server or libsoup).
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace torvel::http_test {

inline std::atomic<int> live_socket_count{0};
inline void (*socket_class_constructed)(GObject*) = nullptr;

inline void socket_finalized(gpointer, GObject*) { live_socket_count.fetch_sub(1); }

inline void socket_constructed(GObject* socket) {
  if (socket_class_constructed) socket_class_constructed(socket);
  live_socket_count.fetch_add(1);
  g_object_weak_ref(socket, socket_finalized, nullptr);
}

inline void watch_sockets() {
  static const bool watching = [] {
    auto* socket_class = G_OBJECT_CLASS(g_type_class_ref(G_TYPE_SOCKET));
    socket_class_constructed = socket_class->constructed;
    socket_class->constructed = socket_constructed;
    return true;
  }();
  (void)watching;
}

// GSocket objects constructed since watch_sockets and not yet finalized.
inline int live_sockets() { return live_socket_count.load(); }

// Whether the live sockets fall to `bound` or fewer within a minute: a server finalizes a closed
// connection's socket once its loop has finished with it, which may be just after its client saw
// the end. The minute bounds a server that keeps them, it times nothing.
inline bool live_sockets_fall_to(int bound) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (live_sockets() > bound && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return live_sockets() <= bound;
}

}  // namespace torvel::http_test
