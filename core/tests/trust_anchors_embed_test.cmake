# cmake -DSCRIPT=<embed_trust_anchors.cmake> -DGENERATED=<the build's anchors .cpp> -DWORK=<folder>
#       -P trust_anchors_embed_test.cmake
# The roots compiled into the program are Mozilla's alone, never an authority added to the system
# store of the build machine.

# The base64 body of the first certificate in a PEM file, on one line.
function(cert_body file out)
  file(READ "${file}" pem)
  string(REGEX MATCH "-----BEGIN CERTIFICATE-----[^-]*-----END CERTIFICATE-----" block "${pem}")
  string(REGEX REPLACE "-----[A-Z ]+-----|[\r\n]" "" body "${block}")
  if(body STREQUAL "")
    message(FATAL_ERROR "no certificate in ${file}")
  endif()
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

# Certificate lines as the generated source holds them, joined back into one line each.
function(embedded_bodies cpp out)
  file(READ "${cpp}" text)
  string(REGEX REPLACE "\"|\\\\n|\n| " "" joined "${text}")
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# 1. A simulated machine: one Mozilla root shipped by the package, one authority its administrator
# added, and the merged bundle (with the link) that update-ca-certificates makes of both.
file(GLOB shipped "/usr/share/ca-certificates/mozilla/*.crt")
list(SORT shipped)
list(GET shipped 0 mozilla_root)
list(GET shipped 1 added_ca)
set(root "${WORK}/system")
file(REMOVE_RECURSE "${root}")
file(MAKE_DIRECTORY "${root}/usr/share/ca-certificates/mozilla" "${root}/usr/local/share/ca-certificates"
                    "${root}/etc/ssl/certs")
file(COPY "${mozilla_root}" DESTINATION "${root}/usr/share/ca-certificates/mozilla")
file(COPY_FILE "${added_ca}" "${root}/usr/local/share/ca-certificates/added.crt")
file(READ "${mozilla_root}" mozilla_pem)
file(READ "${added_ca}" added_pem)
file(WRITE "${root}/etc/ssl/certs/ca-certificates.crt" "${mozilla_pem}${added_pem}")
file(COPY_FILE "${added_ca}" "${root}/etc/ssl/certs/added.pem")

execute_process(COMMAND "${CMAKE_COMMAND}" -DSYSTEM_ROOT=${root} -DOUT=${WORK}/anchors.cpp -P "${SCRIPT}"
                RESULT_VARIABLE embedded)
if(NOT embedded EQUAL 0)
  message(FATAL_ERROR "the embedding failed on the simulated machine")
endif()
embedded_bodies("${WORK}/anchors.cpp" simulated)
cert_body("${mozilla_root}" mozilla_body)
cert_body("${added_ca}" added_body)
string(FIND "${simulated}" "${mozilla_body}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the Mozilla root of the simulated machine is not embedded")
endif()
string(FIND "${simulated}" "${added_body}" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the authority added to the simulated machine's store is embedded")
endif()

# 2. This build: none of the authorities added to this machine's store is in its anchors.
embedded_bodies("${GENERATED}" built)
file(GLOB added_here "/usr/local/share/ca-certificates/*.crt" "/usr/local/share/ca-certificates/*/*.crt")
foreach(added IN LISTS added_here)
  cert_body("${added}" body)
  string(FIND "${built}" "${body}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the build embeds ${added}, added to this machine's store")
  endif()
endforeach()
list(LENGTH added_here checked)
message(STATUS "one simulated added authority and ${checked} of this machine's left out")
