# The Windows package: one ZIP archive per build (win32, win64), made with `cpack -G ZIP` in the
# build folder (./run package win32|win64).
#
#   devtools-VERSION-win32/
#     README.txt       for the programmers of Windows hosts: what is in here, how to load the
#                      DLLs, the window messages, where the logs go
#     LICENSE.txt
#     bin/             lorimet.exe, fwupdate.exe, fwpkg.exe and the DLLs beside them (Windows
#                      finds a program's DLLs in its own folder; brevant.dll loads ipmestral.dll
#                      from its own folder)
#     lib/             the import libraries (NAME.lib) and the export definitions (NAME.def)
#     include/         tarnis.h, msg_window.h, brevant.h, cantle.h, ipmestral.h
#
# The text files get Windows line ends. Test programs and test DLLs are never installed.

dt_public_libraries(_dt_win_libraries)
dt_public_headers(_dt_win_headers ${_dt_win_libraries})
set(_dt_win_defs)
foreach(library IN LISTS _dt_win_libraries)
  get_target_property(def ${library} DT_DEF_FILE)
  list(APPEND _dt_win_defs ${def})
endforeach()
set(_dt_win_programs)
foreach(program lorimet fwupdate fwpkg)
  if(TARGET ${program})
    list(APPEND _dt_win_programs ${program})
  endif()
endforeach()

# The DLL is the runtime (bin/), its import library the archive part (lib/); the public
# libraries, their .def files and headers are those that dt_public_library made.
install(TARGETS ${_dt_win_libraries} ${_dt_win_programs}
  RUNTIME DESTINATION bin
  ARCHIVE DESTINATION lib
  LIBRARY DESTINATION bin)
install(FILES ${_dt_win_defs} DESTINATION lib)
# What the archive carries, as one target: ./run package builds only this (not the tests).
add_custom_target(shipped)
add_dependencies(shipped ${_dt_win_libraries} ${_dt_win_programs})
install(FILES ${_dt_win_headers} DESTINATION include)

configure_file(${CMAKE_CURRENT_LIST_DIR}/install/README-windows.txt.in ${CMAKE_BINARY_DIR}/install/README.txt
  @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/copyright ${CMAKE_BINARY_DIR}/install/LICENSE.txt
  @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/install/README.txt ${CMAKE_BINARY_DIR}/install/LICENSE.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME devtools)
set(CPACK_PACKAGE_VENDOR "Device tools")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${DT_WINDOWS_PACKAGE_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Debug symbols stay in the build tree.
set(CPACK_STRIP_FILES ON)
include(CPack)
