# Install rules: the public headers, the shared library with its SONAME
# links, a CMake package (vantor_aa::vantor_aa) and a pkg-config file. Every
# installed file locates the others relative to itself, so the tree may be
# installed under any prefix (cmake --install BUILD --prefix P) and moved.
# The library's own dependencies (libsecp256k1, libcurl) are private to the
# shared library: consumers neither find nor link them.

include(CMakePackageConfigHelpers)

set(VANTOR_AA_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/vantor_aa" CACHE STRING
    "Where the CMake package files are installed (relative to the prefix)")
mark_as_advanced(VANTOR_AA_INSTALL_CMAKEDIR)

# The library itself gets no RPATH: its dependencies are system libraries.
set_target_properties(vantor_aa PROPERTIES INSTALL_RPATH "")
install(TARGETS vantor_aa EXPORT vantor_aaTargets
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/include/vantor_aa.h" "${PROJECT_SOURCE_DIR}/include/vantor_aa.hpp"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

install(EXPORT vantor_aaTargets NAMESPACE vantor_aa:: DESTINATION "${VANTOR_AA_INSTALL_CMAKEDIR}")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/vantor_aaConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/package/vantor_aaConfig.cmake"
                              INSTALL_DESTINATION "${VANTOR_AA_INSTALL_CMAKEDIR}")
# The ABI follows the SONAME (the major version).
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/vantor_aaConfigVersion.cmake"
                                 COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/package/vantor_aaConfig.cmake"
              "${PROJECT_BINARY_DIR}/package/vantor_aaConfigVersion.cmake"
        DESTINATION "${VANTOR_AA_INSTALL_CMAKEDIR}")

# pkg-config: the prefix is found from the .pc file's own directory. No
# Requires.private: no static archive is installed, and pkg-config would
# otherwise want libsecp256k1's and libcurl's .pc files (their development
# packages) even for --cflags.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_pc_prefix "${CMAKE_INSTALL_PREFIX}")
  set(_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH _pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" _pc_up "${_pc_up}")
  set(_pc_prefix "\${pcfiledir}/${_pc_up}")
  set(_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(_pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/vantor_aa.pc.in" "${PROJECT_BINARY_DIR}/package/vantor_aa.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/package/vantor_aa.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
