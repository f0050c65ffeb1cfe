/*
 * Runs g_mime_init once; threads calling meanwhile wait until it has finished.
 */
#include "util/gmime_init.h"

#include <gmime/gmime.h>

#include <mutex>

namespace wrenpost::util {

void ensure_gmime_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace wrenpost::util
