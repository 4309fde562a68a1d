# cmake --install: the shared library, its header, the host program, a CMake
# package (vantordec::vantordec) and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VANTORDEC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vantordec)

install(TARGETS vantordec EXPORT vantordecTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

if(TARGET vantor-decode)
  # The program finds the library beside it in any prefix it is installed to.
  file(RELATIVE_PATH _vantordec_bin_to_lib
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(vantor-decode PROPERTIES INSTALL_RPATH "$ORIGIN/${_vantordec_bin_to_lib}")
  install(TARGETS vantor-decode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endif()

# FFmpeg and Highway are linked privately into the shared library, so a
# consumer's configure needs neither: the exported target has no
# dependencies to find.
install(EXPORT vantordecTargets
  NAMESPACE vantordec::
  FILE vantordecTargets.cmake
  DESTINATION ${VANTORDEC_CMAKE_DIR}
  COMPONENT development)

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/vantordecConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/vantordecConfig.cmake
  INSTALL_DESTINATION ${VANTORDEC_CMAKE_DIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/vantordecConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/vantordecConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/vantordecConfigVersion.cmake
  DESTINATION ${VANTORDEC_CMAKE_DIR}
  COMPONENT development)

# The .pc file names its prefix relative to itself, so the tree works
# wherever it is installed (cmake --install --prefix included).
set(VANTORDEC_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VANTORDEC_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VANTORDEC_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(VANTORDEC_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH _vantordec_pc_to_prefix /prefix/${VANTORDEC_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" _vantordec_pc_to_prefix "${_vantordec_pc_to_prefix}")
  set(VANTORDEC_PC_PREFIX "\${pcfiledir}/${_vantordec_pc_to_prefix}")
  set(VANTORDEC_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(VANTORDEC_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/vantordec.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vantordec.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vantordec.pc DESTINATION ${VANTORDEC_PC_DIR}
  COMPONENT development)
