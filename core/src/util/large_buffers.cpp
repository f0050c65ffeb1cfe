#include "util/large_buffers.h"

#include <malloc.h>

namespace wrenpost::util {

void keep_large_buffers_mapped() {
  // A fixed threshold also ends glibc's raising of it.
  constexpr int kMappedFrom = 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kMappedFrom);
}

}  // namespace wrenpost::util
