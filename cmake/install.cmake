# Install rules: libraries, public headers, a pkg-config file and a CMake
# package per library. Only libraries that are built get installed.
include(CMakePackageConfigHelpers)

set(SARNIC_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake)

set(framel_description "Bit packing and Ogg page framing")
set(framel_requires "")
set(sarnic_description "Vorbis I headers, codebooks, decoder and encoder")
set(sarnic_requires framel)
set(quillet_description "Ogg Vorbis file reader")
set(quillet_requires sarnic framel)

# The .pc files locate the prefix from their own directory, so the tree
# stays usable wherever `cmake --install --prefix` puts it.
file(RELATIVE_PATH pc_prefix_rel /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" pc_prefix_rel "${pc_prefix_rel}")

foreach(lib ${SARNIC_LIBS})
  install(TARGETS ${lib} EXPORT ${lib}-targets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/${lib}/*.h)
  if(NOT SARNIC_ENCODER)
    # A decoder-only codec library has no encoder interface to offer.
    list(FILTER headers EXCLUDE REGEX "/sarnic_encode\\.h$")
  endif()
  if(headers)
    install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${lib})
  endif()

  # CMake package: find_package(<lib>) gives <lib>::<lib>.
  install(EXPORT ${lib}-targets NAMESPACE ${lib}::
    DESTINATION ${SARNIC_CMAKE_INSTALL_DIR}/${lib})
  set(PACKAGE_NAME ${lib})
  set(PACKAGE_DEPENDENCIES ${${lib}_requires})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package-config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/packages/${lib}-config.cmake
    INSTALL_DESTINATION ${SARNIC_CMAKE_INSTALL_DIR}/${lib})
  write_basic_package_version_file(
    ${CMAKE_CURRENT_BINARY_DIR}/packages/${lib}-config-version.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packages/${lib}-config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/packages/${lib}-config-version.cmake
    DESTINATION ${SARNIC_CMAKE_INSTALL_DIR}/${lib})

  # pkg-config: the arch suffix of the file name is part of -l.
  set(PC_NAME ${lib})
  set(PC_DESCRIPTION ${${lib}_description})
  list(JOIN ${lib}_requires " " PC_REQUIRES)
  set(PC_LIBNAME ${lib}-${SARNIC_ARCH})
  set(PC_PREFIX "\${pcfiledir}/${pc_prefix_rel}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/packages/${lib}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packages/${lib}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

if(TARGET sarnic_cli)
  install(TARGETS sarnic_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
