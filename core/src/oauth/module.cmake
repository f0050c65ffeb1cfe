# OAuth clients are configuration of the build, not of the source: empty unless given, e.g.
#   cmake -DWRENPOST_GOOGLE_CLIENT_ID=... -DWRENPOST_GOOGLE_CLIENT_SECRET=...
set(WRENPOST_GOOGLE_CLIENT_ID "" CACHE STRING "Built-in Google OAuth client identifier")
set(WRENPOST_GOOGLE_CLIENT_SECRET "" CACHE STRING "Built-in Google OAuth client secret")
set(WRENPOST_YANDEX_CLIENT_ID "" CACHE STRING "Built-in Yandex OAuth client identifier")
set(WRENPOST_YANDEX_CLIENT_SECRET "" CACHE STRING "Built-in Yandex OAuth client secret")
# Only this one file sees them, so changing a value rebuilds one object.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/builtin_clients.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "WRENPOST_GOOGLE_CLIENT_ID=\"${WRENPOST_GOOGLE_CLIENT_ID}\""
  "WRENPOST_GOOGLE_CLIENT_SECRET=\"${WRENPOST_GOOGLE_CLIENT_SECRET}\""
  "WRENPOST_YANDEX_CLIENT_ID=\"${WRENPOST_YANDEX_CLIENT_ID}\""
  "WRENPOST_YANDEX_CLIENT_SECRET=\"${WRENPOST_YANDEX_CLIENT_SECRET}\"")
