# Installs the build tree into WORK_DIR/prefix, builds the Rust binding's
# example with cargo against it (pkg-config through PKG_CONFIG_PATH, nothing
# of the build tree), runs it with the prefix's library, and compares its
# output with the C example host's (REFERENCE) when given.
set(prefix "${WORK_DIR}/prefix")

include("${CMAKE_CURRENT_LIST_DIR}/../support/run_command.cmake")

file(REMOVE_RECURSE "${prefix}")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

get_filename_component(cargo_bin "${CARGO}" DIRECTORY)
set(env
    "PATH=${cargo_bin}:$ENV{PATH}"
    "CARGO_TARGET_DIR=${WORK_DIR}/target"
    CARGO_BUILD_JOBS=2
    CARGO_TERM_COLOR=never
    "PKG_CONFIG=${PKG_CONFIG}"
    "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig"
    "LD_LIBRARY_PATH=${prefix}/${LIBDIR}")
run(${CMAKE_COMMAND} -E env ${env}
    "${CARGO}" build --manifest-path "${WORKSPACE}/Cargo.toml" --locked --offline -p vantor-aa --example offline)
run(${CMAKE_COMMAND} -E env ${env} "${WORK_DIR}/target/debug/examples/offline" OUTPUT output)
if(NOT output MATCHES "account address: +0x[0-9a-f]+\nuser operation hash: 0x[0-9a-f]+\nuser operation JSON: [{]")
  message(FATAL_ERROR "the example printed:\n${output}")
endif()
if(REFERENCE)
  run("${REFERENCE}" OUTPUT expected)
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "the example printed:\n${output}\nthe C example host:\n${expected}")
  endif()
endif()

# The example loaded the prefix's library.
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} LD_DEBUG=libs "${WORK_DIR}/target/debug/examples/offline"
                OUTPUT_QUIET ERROR_VARIABLE trace)
string(REGEX MATCH "calling init: ([^\n]*libvantor_aa[^\n]*)" _ "${trace}")
file(REAL_PATH "${prefix}" real_prefix)
if(NOT CMAKE_MATCH_1 MATCHES "^${real_prefix}/")
  message(FATAL_ERROR "the example did not load the library under ${prefix}: ${CMAKE_MATCH_1}")
endif()
message(STATUS "the example built against ${prefix} prints the C example host's lines")
