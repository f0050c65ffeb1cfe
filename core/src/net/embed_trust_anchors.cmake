# cmake -DBUNDLE=<pem bundle> -DOUT=<cpp> -P embed_trust_anchors.cmake
# Keeps only the certificate blocks (no comments), written as one string literal in chunks.
file(STRINGS "${BUNDLE}" lines)
set(body "")
set(inside FALSE)
set(count 0)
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
if(count EQUAL 0)
  message(FATAL_ERROR "no certificates in ${BUNDLE}")
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${BUNDLE} (${count} roots). Do not edit.\n"
  "#include \"net/trust_anchors.h\"\n\n"
  "namespace wrenpost::net {\n\n"
  "namespace {\nconstexpr char kAnchors[] =\n${body};\n}  // namespace\n\n"
  "std::string_view embedded_trust_anchors_pem() { return {kAnchors, sizeof(kAnchors) - 1}; }\n\n"
  "}  // namespace wrenpost::net\n")
file(RENAME "${OUT}.tmp" "${OUT}")
