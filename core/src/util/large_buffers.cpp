#include "util/large_buffers.h"

#include <malloc.h>

namespace wrenpost::util {

void keep_large_buffers_mapped() {
  // A fixed threshold also ends glibc's raising of it.
  constexpr int kMappedFrom = 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  // Fixing it also freezes the trim threshold at its start value (128 KB), so a heap whose top
  // had a few hundred KB free was shrunk and grown again on every answer written (the command
  // door's list answers ran 2-4x slower). glibc itself keeps trimming at twice the threshold.
  mallopt(M_TRIM_THRESHOLD, 2 * kMappedFrom);
}

}  // namespace wrenpost::util
