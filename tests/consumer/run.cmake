# Consumer checks of the installed package, one step per CTest test:
#   STEP=install    installs the build tree into WORK_DIR/staging, checks the
#                   installed files and moves the tree to WORK_DIR/prefix (so
#                   the consumers below use a relocated installation)
#   STEP=cmake      builds host.c through find_package(vantor_aa) and runs it
#                   as built, finding the library through the RPATH CMake
#                   gives executables in their build tree
#   STEP=pkgconfig  compiles host.c with the flags pkg-config prints and runs it
#                   with LD_LIBRARY_PATH set to the package's libdir
# Both hosts must print the reference program's lines (the same source linked
# in the build tree) and have loaded the library from the prefix.

set(prefix "${WORK_DIR}/prefix")

include("${CMAKE_CURRENT_LIST_DIR}/../support/run_command.cmake")

# Compares a host's output with the reference program's.
function(check_host_output output)
  run(${REFERENCE} OUTPUT expected)
  string(REGEX REPLACE "library [^\n]*\n" "" expected "${expected}")
  string(REGEX MATCH "library ([^\n]*)\n" _ "${output}")
  set(loaded "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "library [^\n]*\n" "" output "${output}")
  if(NOT output STREQUAL expected OR NOT expected MATCHES "version ${VERSION}\naddress 0x[0-9a-f]+\n")
    message(FATAL_ERROR "host printed:\n${output}\nexpected:\n${expected}")
  endif()
  file(REAL_PATH "${prefix}" real_prefix)
  file(REAL_PATH "${loaded}" real_loaded)
  if(NOT real_loaded MATCHES "^${real_prefix}/")
    message(FATAL_ERROR "the host loaded ${loaded}, not the library under ${prefix}")
  endif()
  message(STATUS "host output matches the build tree's; library loaded from ${loaded}")
endfunction()

if(STEP STREQUAL "install")
  set(staging "${WORK_DIR}/staging")
  file(REMOVE_RECURSE "${WORK_DIR}")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${staging}")

  # Exactly these files, besides executables in bin/.
  set(expected
    "${INCLUDEDIR}/vantor_aa.h"
    "${INCLUDEDIR}/vantor_aa.hpp"
    "${LIBDIR}/libvantor_aa.so"
    "${LIBDIR}/libvantor_aa.so.${SOVERSION}"
    "${LIBDIR}/libvantor_aa.so.${VERSION}"
    "${LIBDIR}/pkgconfig/vantor_aa.pc"
    "${CMAKEDIR}/vantor_aaConfig.cmake"
    "${CMAKEDIR}/vantor_aaConfigVersion.cmake"
    "${CMAKEDIR}/vantor_aaTargets.cmake")
  file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${staging}" "${staging}/*")
  list(FILTER installed EXCLUDE REGEX "^${BINDIR}/")
  list(FILTER installed EXCLUDE REGEX "^${CMAKEDIR}/vantor_aaTargets-[a-z]+\\.cmake$")
  list(SORT installed)
  list(SORT expected)
  if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
  endif()
  foreach(link "libvantor_aa.so" "libvantor_aa.so.${SOVERSION}")
    if(NOT IS_SYMLINK "${staging}/${LIBDIR}/${link}")
      message(FATAL_ERROR "${LIBDIR}/${link} is not a symbolic link")
    endif()
  endforeach()

  # Installed executables find the library relative to themselves.
  file(GLOB programs "${staging}/${BINDIR}/*")
  foreach(program IN LISTS programs)
    run(${READELF} -d "${program}" OUTPUT dynamic)
    string(FIND "${dynamic}" "[${INSTALL_RPATH}]" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${program} has no RPATH ${INSTALL_RPATH}:\n${dynamic}")
    endif()
  endforeach()

  file(RENAME "${staging}" "${prefix}")
  message(STATUS "installed into ${staging}, moved to ${prefix}")

elseif(STEP STREQUAL "cmake")
  set(build "${WORK_DIR}/cmake-host")
  file(REMOVE_RECURSE "${build}")
  run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/cmake_host" -B "${build}" -G "${GENERATOR}"
      "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_C_FLAGS=${HOST_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${HOST_FLAGS}"
      "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
      -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF -DCMAKE_BUILD_TYPE=Release "-DHOST_SOURCE=${SOURCE_DIR}/host.c")
  run(${CMAKE_COMMAND} --build "${build}")
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH "${build}/host" OUTPUT output)
  check_host_output("${output}")

elseif(STEP STREQUAL "pkgconfig")
  set(build "${WORK_DIR}/pkgconfig-host")
  file(REMOVE_RECURSE "${build}")
  file(MAKE_DIRECTORY "${build}")
  set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
  run(${PKG_CONFIG} --modversion vantor_aa OUTPUT modversion)
  if(NOT modversion STREQUAL "${VERSION}\n")
    message(FATAL_ERROR "pkg-config --modversion vantor_aa: ${modversion}")
  endif()
  run(${PKG_CONFIG} --cflags vantor_aa OUTPUT cflags)
  run(${PKG_CONFIG} --libs vantor_aa OUTPUT libs)
  run(${PKG_CONFIG} --variable=libdir vantor_aa OUTPUT libdir)
  separate_arguments(cflags UNIX_COMMAND "${cflags}")
  separate_arguments(libs UNIX_COMMAND "${libs}")
  separate_arguments(flags UNIX_COMMAND "${HOST_FLAGS}")
  string(STRIP "${libdir}" libdir)
  run(${C_COMPILER} ${flags} -std=c99 -Wall -Wextra -Werror ${cflags} "${SOURCE_DIR}/host.c"
      -o "${build}/host" ${libs})
  run(${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${libdir}" "${build}/host" OUTPUT output)
  check_host_output("${output}")

else()
  message(FATAL_ERROR "unknown STEP: ${STEP}")
endif()
