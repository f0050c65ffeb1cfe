// The OAuth clients this build ships with. The values come from the build configuration
// (CMake cache: WRENPOST_GOOGLE_CLIENT_ID and friends), never from the source tree.
#include "oauth/providers.h"

#ifndef WRENPOST_GOOGLE_CLIENT_ID
#define WRENPOST_GOOGLE_CLIENT_ID ""
#endif
#ifndef WRENPOST_GOOGLE_CLIENT_SECRET
#define WRENPOST_GOOGLE_CLIENT_SECRET ""
#endif
#ifndef WRENPOST_YANDEX_CLIENT_ID
#define WRENPOST_YANDEX_CLIENT_ID ""
#endif
#ifndef WRENPOST_YANDEX_CLIENT_SECRET
#define WRENPOST_YANDEX_CLIENT_SECRET ""
#endif

namespace wrenpost::oauth {

ClientCredentials builtin_google_client() {
  return {WRENPOST_GOOGLE_CLIENT_ID, WRENPOST_GOOGLE_CLIENT_SECRET};
}

ClientCredentials builtin_yandex_client() {
  return {WRENPOST_YANDEX_CLIENT_ID, WRENPOST_YANDEX_CLIENT_SECRET};
}

}  // namespace wrenpost::oauth
