#pragma once
// How the process's allocator treats large buffers (message bodies, attachments).
namespace wrenpost::util {

// From now on every buffer of 1 MB or more is mapped on its own and given back to the system the
// moment it is freed. glibc starts so, but raises the threshold to the size of each such buffer
// freed (up to 32 MB): after one large message the next ones came from the threads' heaps, which
// keep what is freed there, so each thread went on holding the largest message it had handled.
void keep_large_buffers_mapped();

}  // namespace wrenpost::util
