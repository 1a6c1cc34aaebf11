# cmake -DSOURCE_DIR=... -DVERSION=... -P check_versions.cmake
#
# The project's version (CMakeLists.txt, from which the library's SONAME,
# aa_version() and the pkg-config and CMake package versions follow) is the
# version of the Debian packages (debian/changelog), of the Python package
# (bindings/python/pyproject.toml) and of the header's AA_VERSION_* macros.

find_program(PARSECHANGELOG dpkg-parsechangelog REQUIRED)
execute_process(COMMAND ${PARSECHANGELOG} -l ${SOURCE_DIR}/debian/changelog -S Version
                OUTPUT_VARIABLE deb OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-parsechangelog failed on debian/changelog")
endif()

file(STRINGS ${SOURCE_DIR}/bindings/python/pyproject.toml py REGEX "^version = ")
string(REGEX REPLACE "^version = \"(.*)\"$" "\\1" py "${py}")

file(READ ${SOURCE_DIR}/include/vantor_aa.h header)
foreach(part MAJOR MINOR PATCH)
  string(REGEX MATCH "#define AA_VERSION_${part} ([0-9]+)" _ "${header}")
  set(${part} ${CMAKE_MATCH_1})
endforeach()
string(REGEX MATCH "#define AA_VERSION_STRING \"([^\"]*)\"" _ "${header}")
set(text ${CMAKE_MATCH_1})

set(failed "")
foreach(pair "debian/changelog:${deb}" "pyproject.toml:${py}" "AA_VERSION_STRING:${text}"
             "AA_VERSION_MAJOR.MINOR.PATCH:${MAJOR}.${MINOR}.${PATCH}")
  string(REGEX MATCH "^([^:]*):(.*)$" _ "${pair}")
  if(NOT CMAKE_MATCH_2 STREQUAL VERSION)
    string(APPEND failed "\n  ${CMAKE_MATCH_1} says ${CMAKE_MATCH_2}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the project's version is ${VERSION}, but:${failed}")
endif()
message(STATUS "version ${VERSION} everywhere")
