# install.cmake - what `cmake --install` puts into the prefix:
#   lib/libzqdc.so.<major> (SONAME; libzqdc.so and the full version link to it)
#   lib/libzqcore.so.<major> (the core services libzqdc imports, versioned alike)
#   include/zqdc.h
#   lib/cmake/zqdc/  (find_package(zqdc CONFIG): the imported target zqdc::zqdc)
#   lib/pkgconfig/zqdc.pc
#   bin/zq, share/man/man1/zq.1, share/bash-completion/completions/zq
# The SONAME carries the major version of the version record: a release that
# changes the ABI changes the major, minor and update releases keep it.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(zqdc PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  # libzqcore sits beside libzqdc wherever the prefix is moved.
  INSTALL_RPATH "$ORIGIN")
set_target_properties(zqcore PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
set_target_properties(zq PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS zqdc zqcore EXPORT zqdcTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/zqdc.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS zq RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES tools/zq/zq.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES tools/zq/zq.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME zq)

set(ZQDC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zqdc)
install(EXPORT zqdcTargets NAMESPACE zqdc:: DESTINATION ${ZQDC_CMAKE_DIR})
configure_package_config_file(cmake/zqdcConfig.cmake.in ${CMAKE_BINARY_DIR}/zqdcConfig.cmake
  INSTALL_DESTINATION ${ZQDC_CMAKE_DIR})
# Same major version: the SONAME is the same, so a newer minor or update
# serves a program built against an older one.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zqdcConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zqdcConfig.cmake ${CMAKE_BINARY_DIR}/zqdcConfigVersion.cmake
  DESTINATION ${ZQDC_CMAKE_DIR})

# pkg-config: the prefix is taken from the file's own place (pcfiledir), so
# a moved prefix keeps working.
file(RELATIVE_PATH ZQDC_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" ZQDC_PC_TO_PREFIX "${ZQDC_PC_TO_PREFIX}")
configure_file(cmake/zqdc.pc.in ${CMAKE_BINARY_DIR}/zqdc.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zqdc.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(ZQ_BUILD_TESTS AND NOT ZQ_BUILD_FUZZ)
  # Installs this build into a fresh prefix and builds a small program against
  # it twice, with find_package and with pkg-config, then runs both.
  set(ZQ_INSTALL_TEST_FLAGS "")
  if(ZQ_SANITIZE)
    # An instrumented library loads only into an instrumented program.
    set(ZQ_INSTALL_TEST_FLAGS "-fsanitize=address,undefined")
  endif()
  add_test(NAME Install.FindPackageAndPkgConfig
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh
      ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/install_test ${CMAKE_COMMAND} ${CMAKE_C_COMPILER}
      "${ZQ_INSTALL_TEST_FLAGS}" ${PROJECT_VERSION})
  set_tests_properties(Install.FindPackageAndPkgConfig PROPERTIES TIMEOUT 300)
endif()
