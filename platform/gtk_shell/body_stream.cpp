/*
 * Defines a GObject subclass of GInputStream whose read, close and finalize handlers share one
 * SourceState. body_source_stream creates the instance and then fills that state, so the source
 * and its size are in place before the caller gets the stream. Each read counts `left` down, and 0
 * there means end of stream.
 */
#include "platform/gtk_shell/body_stream.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace torvel {
namespace {

struct SourceState {
  std::shared_ptr<BodySource> source;
  std::uint64_t left = 0;
};

}  // namespace
}  // namespace torvel

extern "C" {

struct TorvelBodyStream {
  GInputStream parent;
  // Held by pointer because GObject allocates the instance as plain memory and runs no C++
  // constructors or destructors; init creates the state and finalize deletes it.
  torvel::SourceState* state;
};

struct TorvelBodyStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(TorvelBodyStream, torvel_body_stream, G_TYPE_INPUT_STREAM)

static gssize torvel_body_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                                      GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  auto* state = reinterpret_cast<TorvelBodyStream*>(stream)->state;
  if (state->left == 0 || !state->source) return 0;
  // With 30 bytes left, a request for 100 asks the source for at most 30.
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>({count, state->left, torvel::kBodyChunkBytes}));
  auto got = state->source->read(static_cast<std::uint8_t*>(buffer), want);
  if (!got) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, got.error().c_str());
    return -1;
  }
  // Capping at `want` keeps a source that reports too much from pushing the result past the
  // caller's `count`.
  const std::size_t n = std::min(*got, want);
  if (n == 0) state->left = 0;  // ended early: the body is cut short
  state->left -= std::min<std::uint64_t>(n, state->left);
  return static_cast<gssize>(n);
}

static gboolean torvel_body_stream_close(GInputStream* stream, GCancellable*, GError**) {
  auto* state = reinterpret_cast<TorvelBodyStream*>(stream)->state;
  // Gives up the source at close; the state itself stays until finalize.
  state->source.reset();
  state->left = 0;
  return TRUE;
}

static void torvel_body_stream_finalize(GObject* object) {
  delete reinterpret_cast<TorvelBodyStream*>(object)->state;
  G_OBJECT_CLASS(torvel_body_stream_parent_class)->finalize(object);
}

static void torvel_body_stream_class_init(TorvelBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = torvel_body_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = torvel_body_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = torvel_body_stream_close;
}

static void torvel_body_stream_init(TorvelBodyStream* self) { self->state = new torvel::SourceState(); }

}  // extern "C"

namespace torvel {

GInputStream* body_source_stream(std::shared_ptr<BodySource> source) {
  auto* stream = static_cast<TorvelBodyStream*>(g_object_new(torvel_body_stream_get_type(), nullptr));
  // The size is read before the move below empties `source`; a null source makes an empty stream.
  stream->state->left = source ? source->size() : 0;
  stream->state->source = std::move(source);
  return G_INPUT_STREAM(stream);
}

}  // namespace torvel
