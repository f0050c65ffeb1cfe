/*
 * Lets GMime read bytes already held in memory without copying them, through a GObject subclass of
 * its stream type. The view_ functions are installed in the class table and share the position and
 * bounds kept in the parent struct. Streams and substreams borrow the same bytes, so the buffer
 * must stay unmoved and alive until the last of them is gone.
 */
#include "mime/view_stream.h"

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace wrenpost::mime {
namespace {

// Positions are offsets into the whole view; a substream is bounded within it, as GMime's own
// streams are.
struct WrenpostViewStream {
  // Must stay the first member: the casts between GMimeStream and this struct rely on both
  // starting at the same address.
  GMimeStream parent;
  const char* data;
  gint64 size;
};

struct WrenpostViewStreamClass {
  GMimeStreamClass parent_class;
};

GType wrenpost_view_stream_get_type();
G_DEFINE_TYPE(WrenpostViewStream, wrenpost_view_stream, GMIME_TYPE_STREAM)

WrenpostViewStream* as_view(GMimeStream* stream) { return reinterpret_cast<WrenpostViewStream*>(stream); }

// A bound_end of -1 means no upper bound, so the view's full size is the end.
gint64 end_of(GMimeStream* stream) { return stream->bound_end != -1 ? stream->bound_end : as_view(stream)->size; }

// Reads short at the end and then returns 0: with bounds 10 to 20 and position 15, asking for 8
// gives 5.
ssize_t view_read(GMimeStream* stream, char* buffer, size_t length) {
  const gint64 left = end_of(stream) - stream->position;
  if (left < 0) {
    errno = EINVAL;
    return -1;
  }
  const auto n = static_cast<std::size_t>(std::min<gint64>(left, static_cast<gint64>(length)));
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (n > 0) std::memcpy(buffer, as_view(stream)->data + stream->position, n);
  stream->position += static_cast<gint64>(n);
  return static_cast<ssize_t>(n);
}

ssize_t view_write(GMimeStream*, const char*, size_t) {
  errno = EBADF;
  return -1;
}

int view_flush(GMimeStream*) { return 0; }
int view_close(GMimeStream*) { return 0; }
gboolean view_eos(GMimeStream* stream) { return stream->position >= end_of(stream); }

int view_reset(GMimeStream* stream) {
  stream->position = stream->bound_start;
  return 0;
}

// A failed seek leaves the position as it was. With bounds 10 to 20, -4 from the end gives 16,
// while an absolute 5 is refused.
gint64 view_seek(GMimeStream* stream, gint64 offset, GMimeSeekWhence whence) {
  gint64 target = offset;
  if (whence == GMIME_STREAM_SEEK_CUR) target = stream->position + offset;
  else if (whence == GMIME_STREAM_SEEK_END) target = end_of(stream) + offset;
  // Nothing can be written, so nothing lies past the end.
  if (target < stream->bound_start || target > end_of(stream)) {
    errno = EINVAL;
    return -1;
  }
  stream->position = target;
  return target;
}

gint64 view_tell(GMimeStream* stream) { return stream->position; }
gint64 view_length(GMimeStream* stream) { return end_of(stream) - stream->bound_start; }

GMimeStream* view_substream(GMimeStream* stream, gint64 start, gint64 end) {
  auto* sub = static_cast<WrenpostViewStream*>(g_object_new(wrenpost_view_stream_get_type(), nullptr));
  sub->data = as_view(stream)->data;
  // The whole size, not end - start, because the bounds count from the start of the view.
  sub->size = as_view(stream)->size;
  g_mime_stream_construct(&sub->parent, start, end);
  return &sub->parent;
}

void wrenpost_view_stream_class_init(WrenpostViewStreamClass* klass) {
  GMimeStreamClass* stream = &klass->parent_class;
  stream->read = view_read;
  stream->write = view_write;
  stream->flush = view_flush;
  stream->close = view_close;
  stream->eos = view_eos;
  stream->reset = view_reset;
  stream->seek = view_seek;
  stream->tell = view_tell;
  stream->length = view_length;
  stream->substream = view_substream;
}

void wrenpost_view_stream_init(WrenpostViewStream* stream) {
  stream->data = nullptr;
  stream->size = 0;
}

}  // namespace

GMimeStream* view_stream_new(std::string_view bytes) {
  auto* stream = static_cast<WrenpostViewStream*>(g_object_new(wrenpost_view_stream_get_type(), nullptr));
  stream->data = bytes.data();
  stream->size = static_cast<gint64>(bytes.size());
  g_mime_stream_construct(&stream->parent, 0, -1);
  return &stream->parent;
}

}  // namespace wrenpost::mime
