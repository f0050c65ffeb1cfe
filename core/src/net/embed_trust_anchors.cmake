# cmake [-DSYSTEM_ROOT=<folder>] -DOUT=<cpp> -P embed_trust_anchors.cmake
# Embeds Mozilla's roots as Debian's ca-certificates package ships them, one file each in
# usr/share/ca-certificates/mozilla under SYSTEM_ROOT (default: this machine's /). Never the merged
# bundle in /etc/ssl/certs: it also holds every authority the build machine's administrator added
# (/usr/local/share/ca-certificates), which a shipped program must not trust.
# Keeps only the certificate blocks (no comments), written as one string literal in chunks.
set(ROOTS_DIR "${SYSTEM_ROOT}/usr/share/ca-certificates/mozilla")
file(GLOB root_files "${ROOTS_DIR}/*.crt")
list(SORT root_files)
set(body "")
set(count 0)
foreach(root_file IN LISTS root_files)
  file(STRINGS "${root_file}" lines)
  set(inside FALSE)
  foreach(line IN LISTS lines)
    if(line STREQUAL "-----BEGIN CERTIFICATE-----")
      set(inside TRUE)
      math(EXPR count "${count} + 1")
    endif()
    if(inside)
      string(APPEND body "    \"${line}\\n\"\n")
    endif()
    if(line STREQUAL "-----END CERTIFICATE-----")
      set(inside FALSE)
    endif()
  endforeach()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no certificates in ${ROOTS_DIR}: install the ca-certificates package")
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${ROOTS_DIR} (${count} roots). Do not edit.\n"
  "#include \"net/trust_anchors.h\"\n\n"
  "namespace wrenpost::net {\n\n"
  "namespace {\nconstexpr char kAnchors[] =\n${body};\n}  // namespace\n\n"
  "std::string_view embedded_trust_anchors_pem() { return {kAnchors, sizeof(kAnchors) - 1}; }\n\n"
  "}  // namespace wrenpost::net\n")
file(RENAME "${OUT}.tmp" "${OUT}")
