# The Windows packages of one build (win32, win64): a ZIP archive and an MSI installer made from
# the same installed files (./run package win32|win64, cmake/install/windows-packages.sh).
#
#   devtools-VERSION-win32.zip    one folder devtools-VERSION-win32/:
#     README.txt       for the programmers of Windows hosts: what is in here, how to load the
#                      DLLs, the window messages, where the logs go; installing the MSI
#     LICENSE.txt
#     bin/             lorimet.exe, siteupdater.exe, fwupdate.exe, fwpkg.exe and the DLLs
#                      beside them (Windows finds a program's DLLs in its own folder;
#                      brevant.dll loads ipmestral.dll from its own folder)
#     lib/             the import libraries (NAME.lib) and the export definitions (NAME.def)
#     include/         tarnis.h, msg_window.h, brevant.h, cantle.h, ipmestral.h
#
#   devtools-VERSION-win32.msi    the same files in the program-files folder of the build's
#                      architecture (cmake/install/devtools.wxs.in): the feature Programs
#                      (README, LICENSE, bin/ and the Start-menu entries) and the optional
#                      feature Development (include/, lib/).
#
# Every program and DLL carries a version resource (cmake/VersionResource.cmake). The text files
# get Windows line ends. Test programs and test DLLs are never installed.

set(DT_PRODUCT_NAME "Device tools")
set(DT_PUBLISHER "Device tools")
# The copyright line of the version resources is the one of the packages' copyright file.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/install/copyright _dt_copyright REGEX "^Copyright: " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright: " "Copyright " DT_COPYRIGHT "${_dt_copyright}")
include(${CMAKE_CURRENT_LIST_DIR}/VersionResource.cmake)

# What a DLL or a program is, as its version resource tells it (and the program's shortcut).
set(DT_WINDOWS_DESCRIPTION_brevant "Firmware update library")
set(DT_WINDOWS_DESCRIPTION_tarnis "Upload client of type-2 devices")
set(DT_WINDOWS_DESCRIPTION_cantle "CGI client of the devices' web servers")
set(DT_WINDOWS_DESCRIPTION_ipmestral "Upgrade client of type-1 devices")

# dt_windows_program(NAME DESCRIPTION text [START_MENU "entry name"])
# A program of the packages: installed in bin/, with its version resource; START_MENU gives it
# an entry of that name in the installer's Start-menu folder, with the program's own icon.
function(dt_windows_program name)
  cmake_parse_arguments(P "" "DESCRIPTION;START_MENU" "" ${ARGN})
  dt_version_resource(${name} DESCRIPTION "${P_DESCRIPTION}")
  set_property(GLOBAL APPEND PROPERTY DT_WINDOWS_PROGRAMS ${name})
  set_property(GLOBAL PROPERTY DT_WINDOWS_DESCRIPTION_${name} "${P_DESCRIPTION}")
  if(P_START_MENU)
    set_property(GLOBAL APPEND PROPERTY DT_WINDOWS_START_MENU ${name})
    set_property(GLOBAL PROPERTY DT_WINDOWS_START_MENU_${name} "${P_START_MENU}")
  endif()
endfunction()

# The programs, one entry each.
dt_windows_program(lorimet DESCRIPTION "Device setup: ports and dynamic-DNS name of a device" START_MENU "Lorimet")
dt_windows_program(siteupdater DESCRIPTION "Site updater: firmware updates of a site's devices" START_MENU "Site updater")
dt_windows_program(fwupdate DESCRIPTION "Firmware updates of one device or a site")
dt_windows_program(fwpkg DESCRIPTION "Firmware package tool")

get_property(_dt_win_programs GLOBAL PROPERTY DT_WINDOWS_PROGRAMS)
dt_public_libraries(_dt_win_libraries)
foreach(library IN LISTS _dt_win_libraries)
  if(NOT DEFINED DT_WINDOWS_DESCRIPTION_${library})
    message(FATAL_ERROR "cmake/WindowsPackage.cmake: set DT_WINDOWS_DESCRIPTION_${library} (its version resource's description)")
  endif()
  dt_version_resource(${library} DESCRIPTION "${DT_WINDOWS_DESCRIPTION_${library}}")
endforeach()
dt_public_headers(_dt_win_headers ${_dt_win_libraries})
set(_dt_win_defs)
foreach(library IN LISTS _dt_win_libraries)
  get_target_property(def ${library} DT_DEF_FILE)
  list(APPEND _dt_win_defs ${def})
endforeach()

# The DLL is the runtime (bin/), its import library the archive part (lib/); the public
# libraries, their .def files and headers are those that dt_public_library made.
install(TARGETS ${_dt_win_libraries} ${_dt_win_programs}
  RUNTIME DESTINATION bin
  ARCHIVE DESTINATION lib
  LIBRARY DESTINATION bin)
install(FILES ${_dt_win_defs} DESTINATION lib)
# What the packages carry, as one target: ./run package builds only this (not the tests).
add_custom_target(shipped)
add_dependencies(shipped ${_dt_win_libraries} ${_dt_win_programs})
install(FILES ${_dt_win_headers} DESTINATION include)

include(${CMAKE_CURRENT_LIST_DIR}/WindowsInstaller.cmake)

configure_file(${CMAKE_CURRENT_LIST_DIR}/install/README-windows.txt.in ${CMAKE_BINARY_DIR}/install/README.txt
  @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/copyright ${CMAKE_BINARY_DIR}/install/LICENSE.txt
  @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/install/README.txt ${CMAKE_BINARY_DIR}/install/LICENSE.txt DESTINATION .)

# The build's settings for the scripts that make and check the packages (bash assignments), and
# the script that makes them: ./run package runs BUILD/install/make-packages.sh OUT_FOLDER.
set(_dt_start_menu_entries)
foreach(program IN LISTS _dt_msi_start_menu)
  get_property(entry GLOBAL PROPERTY DT_WINDOWS_START_MENU_${program})
  list(APPEND _dt_start_menu_entries "'${program}|${entry}'")
endforeach()
list(JOIN _dt_start_menu_entries " " DT_START_MENU_ENTRIES)
set(DT_WINDOWS_SETTINGS ${CMAKE_BINARY_DIR}/install/windows-settings.sh)
file(CONFIGURE OUTPUT ${DT_WINDOWS_SETTINGS} @ONLY CONTENT
"# The settings of the Windows build in @CMAKE_BINARY_DIR@ (made by cmake/WindowsPackage.cmake).
build='@CMAKE_BINARY_DIR@'
source_root='@PROJECT_SOURCE_DIR@'
flavour='@DT_WINDOWS_FLAVOUR@'
package_name='@DT_WINDOWS_PACKAGE_NAME@'
version='@PROJECT_VERSION@'
file_version='@DT_FILE_VERSION@'
product='@DT_PRODUCT_NAME@'
msi_arch='@DT_MSI_ARCH@'
msi_source='@_dt_msi_source@'
msi_sql='@_dt_msi_sql_file@'
msi_product_name='@DT_MSI_PRODUCT_NAME@'
start_menu=(@DT_START_MENU_ENTRIES@)
c_compiler='@CMAKE_C_COMPILER@'
objdump='@CMAKE_OBJDUMP@'
rc_compiler='@CMAKE_RC_COMPILER@'
emulator='@CMAKE_CROSSCOMPILING_EMULATOR@'
")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/install/make-packages.sh @ONLY CONTENT
  "exec bash '@CMAKE_CURRENT_LIST_DIR@/install/windows-packages.sh' '@DT_WINDOWS_SETTINGS@' \"$@\"\n")
