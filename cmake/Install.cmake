# Installation and Debian packages, in one place for the whole tree.
#
#   cmake --install BUILD_DIR --prefix PREFIX
#     PREFIX/bin      fwupdate, fwpkg, devsim, lorimet, siteupdater
#     PREFIX/lib      libtarnis.so, libbrevant.so, libcantle.so, libipmestral.so (beside
#                     libbrevant.so, which loads it by file name), pkgconfig/{tarnis,brevant}.pc,
#                     cmake/devtools/ (find_package(devtools): devtools::brevant, devtools::tarnis,
#                     devtools::cantle, devtools::ipmestral)
#     PREFIX/include  tarnis.h, msg_window.h, brevant.h, cantle.h, ipmestral.h
#     PREFIX/share    man/man1/PROGRAM.1.gz for every program (docs/man/PROGRAM.1.scd, made with
#                     scdoc); applications/lorimet.desktop and siteupdater.desktop, their icons
#                     in icons/hicolor/SIZExSIZE/apps/ (cmake/install/applications/, icons/;
#                     siteupdater's drawn by the build)
#
#   cpack -G DEB (in BUILD_DIR) makes one package per component: devtools-libs, devtools-dev,
#   devtools-tools, devtools-setup and devtools-siteupdater.
#
# The pkg-config files and the CMake configuration find the prefix from where they lie, so the
# installed tree can be moved and --prefix may differ from CMAKE_INSTALL_PREFIX.
include(CMakePackageConfigHelpers)

set(DT_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/devtools)
set(DT_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Libraries: the shared objects are the runtime; headers, pkg-config and CMake files the dev part.
# The public libraries and their headers are those that dt_public_library made.
dt_public_libraries(_dt_libraries)
dt_public_headers(_dt_headers ${_dt_libraries})
install(TARGETS ${_dt_libraries} EXPORT devtoolsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libs)
install(FILES ${_dt_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# Programs: each in its package with its manual page, and the programs a person starts from the
# desktop's menu with their desktop entry and icons (cmake/LinuxPrograms.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/LinuxPrograms.cmake)
dt_linux_program(fwupdate COMPONENT tools HELP)
dt_linux_program(fwpkg COMPONENT tools HELP)
dt_linux_program(devsim COMPONENT tools HELP)
dt_linux_program(lorimet COMPONENT setup DESKTOP)
# The site updater's menu icons are drawn by the code of its window's icon.
add_executable(draw_siteupdater_icons ${CMAKE_CURRENT_LIST_DIR}/install/icons/draw_siteupdater_icons.cpp)
target_link_libraries(draw_siteupdater_icons PRIVATE dt_siteupdater_qt)
set_target_properties(draw_siteupdater_icons PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/install)
dt_linux_program(siteupdater COMPONENT siteupdater HELP DESKTOP ICONS_DRAWN_BY draw_siteupdater_icons)
dt_write_program_list(${CMAKE_BINARY_DIR}/install/programs.txt)

# pkg-config files: the prefix is found from the file's own folder (${pcfiledir}).
file(RELATIVE_PATH _dt_pc_to_prefix /${DT_INSTALL_PKGCONFIGDIR} /)
string(REGEX REPLACE "/$" "" _dt_pc_to_prefix "${_dt_pc_to_prefix}")
set(DT_PC_PREFIX "\${pcfiledir}/${_dt_pc_to_prefix}")
foreach(pc tarnis brevant)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/install/${pc}.pc.in ${CMAKE_BINARY_DIR}/install/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/install/${pc}.pc DESTINATION ${DT_INSTALL_PKGCONFIGDIR} COMPONENT dev)
endforeach()

# CMake package configuration.
install(EXPORT devtoolsTargets NAMESPACE devtools:: DESTINATION ${DT_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/install/devtoolsConfig.cmake.in
  ${CMAKE_BINARY_DIR}/install/devtoolsConfig.cmake
  INSTALL_DESTINATION ${DT_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/devtoolsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/devtoolsConfig.cmake ${CMAKE_BINARY_DIR}/install/devtoolsConfigVersion.cmake
  DESTINATION ${DT_INSTALL_CMAKEDIR} COMPONENT dev)

# Debian packages (cpack -G DEB). Each package carries the copyright file and the changelog
# (compressed as Debian wants it: gzip -9, no name or time stamp) that Debian's checks ask for.
set(_dt_deb_components libs dev tools setup siteupdater)
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/changelog.in ${CMAKE_BINARY_DIR}/install/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/install/changelog
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/install/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
foreach(component IN LISTS _dt_deb_components)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/install/copyright ${CMAKE_BINARY_DIR}/install/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/devtools-${component} COMPONENT ${component})
endforeach()
# The libraries' package lets dpkg run ldconfig through its trigger.
file(WRITE ${CMAKE_BINARY_DIR}/install/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/install/triggers)

set(CPACK_PACKAGE_NAME devtools)
set(CPACK_PACKAGE_VENDOR "Device tools")
set(CPACK_PACKAGE_CONTACT "Device tools maintainers <devtools@example.org>")
set(CPACK_DEBIAN_PACKAGE_SOURCE devtools)
# Debug symbols stay in the build tree; the packages get stripped programs and libraries.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL ${_dt_deb_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Outside dependencies come from the ELF files themselves; ours from the component order.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_LIBS_PACKAGE_NAME devtools-libs)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME devtools-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME devtools-tools)
set(CPACK_DEBIAN_SETUP_PACKAGE_NAME devtools-setup)
set(CPACK_DEBIAN_SITEUPDATER_PACKAGE_NAME devtools-siteupdater)
include(CPack)
cpack_add_component(libs DISPLAY_NAME "Libraries"
  DESCRIPTION "libtarnis (upload client), libbrevant (firmware updates), libcantle (CGI client), libipmestral (upgrade client)")
cpack_add_component(dev DISPLAY_NAME "Development files" DEPENDS libs
  DESCRIPTION "Headers, pkg-config files and CMake package configuration of the libraries")
cpack_add_component(tools DISPLAY_NAME "Command-line tools" DEPENDS libs
  DESCRIPTION "fwupdate (firmware updates of one device or a site), fwpkg (firmware packages), devsim (simulated device)")
cpack_add_component(setup DISPLAY_NAME "Setup dialog"
  DESCRIPTION "lorimet: ports and dynamic-DNS name of a device over its RTSP control port")
# A package of its own: the site updater runs the update library's site work (devtools-libs),
# which the setup dialog never needs, and brings the Qt widgets, which the command-line tools
# never need.
cpack_add_component(siteupdater DISPLAY_NAME "Site updater" DEPENDS libs
  DESCRIPTION "siteupdater: a window over the firmware updates of a site's devices (check, update in parallel, confirm, report)")
