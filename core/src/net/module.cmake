# Embeds Mozilla's root certificates (Debian's ca-certificates bundle) into the core at build time.
set(WRENPOST_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle whose roots are compiled in as the only TLS trust anchors")
if(NOT EXISTS "${WRENPOST_CA_BUNDLE}")
  message(FATAL_ERROR "No CA bundle at ${WRENPOST_CA_BUNDLE}: install the ca-certificates package")
endif()
set(WRENPOST_TRUST_ANCHORS_CPP "${CMAKE_CURRENT_BINARY_DIR}/generated/trust_anchors_data.cpp")
add_custom_command(
  OUTPUT "${WRENPOST_TRUST_ANCHORS_CPP}"
  COMMAND ${CMAKE_COMMAND} -DBUNDLE=${WRENPOST_CA_BUNDLE} -DOUT=${WRENPOST_TRUST_ANCHORS_CPP}
          -P "${CMAKE_CURRENT_LIST_DIR}/embed_trust_anchors.cmake"
  DEPENDS "${WRENPOST_CA_BUNDLE}" "${CMAKE_CURRENT_LIST_DIR}/embed_trust_anchors.cmake"
  COMMENT "Embedding TLS trust anchors"
  VERBATIM)
target_sources(wrenpost_net PRIVATE "${WRENPOST_TRUST_ANCHORS_CPP}")

# Asio 1.22 looks for Clang's coroutine TS macro only; Clang 14 in C++20 mode has standard
# coroutines (<coroutine> from libstdc++), which is what the fuzz build uses.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(wrenpost_core_deps INTERFACE ASIO_HAS_CO_AWAIT=1)
endif()

# Clang 14's -fsanitize=function cannot be assembled for split coroutine functions ("Cannot
# represent a difference across sections"); the fuzz build keeps every other sanitizer.
if(WRENPOST_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(wrenpost_core_deps INTERFACE -fno-sanitize=function)
endif()
