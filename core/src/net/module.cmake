# Embeds Mozilla's root certificates (the files Debian's ca-certificates package ships) into the
# core at build time; see embed_trust_anchors.cmake for why not the system's merged bundle.
file(GLOB WRENPOST_MOZILLA_ROOTS CONFIGURE_DEPENDS "/usr/share/ca-certificates/mozilla/*.crt")
if(NOT WRENPOST_MOZILLA_ROOTS)
  message(FATAL_ERROR "No roots in /usr/share/ca-certificates/mozilla: install the ca-certificates package")
endif()
set(WRENPOST_TRUST_ANCHORS_CPP "${CMAKE_CURRENT_BINARY_DIR}/generated/trust_anchors_data.cpp")
add_custom_command(
  OUTPUT "${WRENPOST_TRUST_ANCHORS_CPP}"
  COMMAND ${CMAKE_COMMAND} -DOUT=${WRENPOST_TRUST_ANCHORS_CPP} -P "${CMAKE_CURRENT_LIST_DIR}/embed_trust_anchors.cmake"
  DEPENDS ${WRENPOST_MOZILLA_ROOTS} "${CMAKE_CURRENT_LIST_DIR}/embed_trust_anchors.cmake"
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
