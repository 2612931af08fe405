# The MSI installer of a Windows build, made with wixl (Debian's msitools):
#   BUILD/install/devtools.wxs       cmake/install/devtools.wxs.in with this build's files
#   BUILD/install/devtools-msi.sql   the table changes WiX would make and wixl cannot (the file
#                                    versions, the feature that cannot be left out)
#   BUILD/install/make-msi.sh STAGE VERSION OUT.msi
#                                    makes the installer over a folder of installed files
#                                    (cmake/install/windows-msi.sh); ./run package makes it from
#                                    the build's own files, the upgrade test a second one with a
#                                    higher version
#
# The installer puts the files where the ZIP archive has them, under
# PROGRAMFILES\Device tools (the program-files folder of the build's architecture), per machine;
# its Start-menu folder holds the programs given START_MENU in cmake/WindowsPackage.cmake.
# Features: Programs (README.txt, LICENSE.txt, bin/, the Start-menu entries; always) and
# Development (include/, lib/; optional). Included by cmake/WindowsPackage.cmake, which sets the
# lists it reads.

# Fixed for ever: the upgrade code identifies the product across versions (a newer package
# replaces an older one), the Start-menu component's code identifies that component. The two
# architectures are two products, installable side by side.
if(DT_WINDOWS_FLAVOUR STREQUAL "win64")
  set(DT_MSI_INSTALL_FOLDER "\"C:\\Program Files\\${DT_PRODUCT_NAME}\"")
  set(DT_MSI_ARCH x64)
  set(DT_MSI_WIN64 yes)
  set(DT_MSI_PROGRAM_FILES ProgramFiles64Folder)
  set(DT_MSI_PRODUCT_NAME "${DT_PRODUCT_NAME} (64-bit)")
  set(DT_MSI_UPGRADE_CODE 2B4E3FFA-BAF6-4208-94F5-5014C42FFC35)
  set(DT_MSI_START_MENU_GUID B64D462F-4BBE-48FD-952E-AB64615D8E60)
else()
  set(DT_MSI_INSTALL_FOLDER "\"C:\\Program Files (x86)\\${DT_PRODUCT_NAME}\" (on 32-bit Windows: \"C:\\Program Files\\${DT_PRODUCT_NAME}\")")
  set(DT_MSI_ARCH x86)
  set(DT_MSI_WIN64 no)
  set(DT_MSI_PROGRAM_FILES ProgramFilesFolder)
  set(DT_MSI_PRODUCT_NAME "${DT_PRODUCT_NAME} (32-bit)")
  set(DT_MSI_UPGRADE_CODE 4846E5FF-6452-412A-8C4A-EB28B0912D7E)
  set(DT_MSI_START_MENU_GUID 81F7085F-EFBB-4A01-A0E2-872D04A41A9C)
endif()

# _dt_msi_component(LIST REFS ID FOLDER FILE): appends to the XML in LIST the component of one
# file (the file its key path, the component's code derived by wixl from its place) and to REFS
# its reference. The component is c_ID, the file f_ID.
function(_dt_msi_component list refs id folder file)
  if(folder STREQUAL "")
    set(source "${file}")
    set(indent "          ")
  else()
    set(source "${folder}/${file}")
    set(indent "            ")
  endif()
  string(APPEND ${list}
    "${indent}<Component Id=\"c_${id}\" Guid=\"*\" Win64=\"${DT_MSI_WIN64}\">\n"
    "${indent}  <File Id=\"f_${id}\" Source=\"${source}\" KeyPath=\"yes\"/>\n"
    "${indent}</Component>\n")
  string(APPEND ${refs} "      <ComponentRef Id=\"c_${id}\"/>\n")
  set(${list} "${${list}}" PARENT_SCOPE)
  set(${refs} "${${refs}}" PARENT_SCOPE)
endfunction()

foreach(part TOP BIN INCLUDE LIB)
  set(DT_MSI_${part}_COMPONENTS "")
endforeach()
set(DT_MSI_PROGRAM_REFS "")
set(DT_MSI_DEVELOPMENT_REFS "")
_dt_msi_component(DT_MSI_TOP_COMPONENTS DT_MSI_PROGRAM_REFS readme "" README.txt)
_dt_msi_component(DT_MSI_TOP_COMPONENTS DT_MSI_PROGRAM_REFS license "" LICENSE.txt)
# The file names are those the build gives the targets (filled in when the build is generated).
# The programs and DLLs carry the project's version (their version resource); the installer's
# file table says so too, so that Windows Installer compares versions, not dates, when it finds
# such a file in place.
# The feature Programs cannot be left out (WiX's Absent="disallow", which wixl drops).
set(_dt_msi_sql "UPDATE `Feature` SET `Attributes` = 16 WHERE `Feature` = 'Programs'\n")
foreach(target IN LISTS _dt_win_programs _dt_win_libraries)
  _dt_msi_component(DT_MSI_BIN_COMPONENTS DT_MSI_PROGRAM_REFS ${target} bin "$<TARGET_FILE_NAME:${target}>")
  string(APPEND _dt_msi_sql
    "UPDATE `File` SET `Version` = '${DT_FILE_VERSION}' WHERE `File` = 'f_${target}'\n")
endforeach()
foreach(header IN LISTS _dt_win_headers)
  get_filename_component(file ${header} NAME)
  string(MAKE_C_IDENTIFIER "${file}" id)
  _dt_msi_component(DT_MSI_INCLUDE_COMPONENTS DT_MSI_DEVELOPMENT_REFS ${id} include ${file})
endforeach()
foreach(library IN LISTS _dt_win_libraries)
  get_target_property(def ${library} DT_DEF_FILE)
  get_filename_component(def ${def} NAME)
  _dt_msi_component(DT_MSI_LIB_COMPONENTS DT_MSI_DEVELOPMENT_REFS ${library}_lib lib "$<TARGET_LINKER_FILE_NAME:${library}>")
  _dt_msi_component(DT_MSI_LIB_COMPONENTS DT_MSI_DEVELOPMENT_REFS ${library}_def lib ${def})
endforeach()

# The Start-menu entries: each points at its program and shows the program's own icon (the
# installer keeps a copy of the program as the icon's source); the first one's icon is also the
# uninstall entry's.
get_property(_dt_msi_start_menu GLOBAL PROPERTY DT_WINDOWS_START_MENU)
if(NOT _dt_msi_start_menu)
  message(FATAL_ERROR "cmake/WindowsPackage.cmake: no program has a Start-menu entry (START_MENU)")
endif()
set(DT_MSI_ICONS "")
set(DT_MSI_SHORTCUTS "")
foreach(program IN LISTS _dt_msi_start_menu)
  get_property(entry GLOBAL PROPERTY DT_WINDOWS_START_MENU_${program})
  get_property(description GLOBAL PROPERTY DT_WINDOWS_DESCRIPTION_${program})
  string(APPEND DT_MSI_ICONS "    <Icon Id=\"${program}.exe\" SourceFile=\"bin/$<TARGET_FILE_NAME:${program}>\"/>\n")
  string(APPEND DT_MSI_SHORTCUTS
    "            <Shortcut Id=\"s_${program}\" Name=\"${entry}\" Description=\"${description}\"\n"
    "                      Target=\"[#f_${program}]\" Icon=\"${program}.exe\" IconIndex=\"0\"/>\n")
endforeach()
list(GET _dt_msi_start_menu 0 _dt_msi_first)
# For the README: "Lorimet: bin\lorimet.exe, ..."
set(_dt_msi_entries)
foreach(program IN LISTS _dt_msi_start_menu)
  get_property(entry GLOBAL PROPERTY DT_WINDOWS_START_MENU_${program})
  list(APPEND _dt_msi_entries "${entry}: bin\\${program}.exe")
endforeach()
list(JOIN _dt_msi_entries ", " DT_MSI_START_MENU_TEXT)
set(DT_MSI_PRODUCT_ICON ${_dt_msi_first}.exe)
# The lists stand on lines of their own in the template.
foreach(part TOP_COMPONENTS BIN_COMPONENTS INCLUDE_COMPONENTS LIB_COMPONENTS PROGRAM_REFS DEVELOPMENT_REFS
             ICONS SHORTCUTS)
  string(REGEX REPLACE "\n$" "" DT_MSI_${part} "${DT_MSI_${part}}")
endforeach()

set(_dt_msi_source ${CMAKE_BINARY_DIR}/install/devtools.wxs)
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/devtools.wxs.in ${_dt_msi_source}.in @ONLY)
file(GENERATE OUTPUT ${_dt_msi_source} INPUT ${_dt_msi_source}.in)
set(_dt_msi_sql_file ${CMAKE_BINARY_DIR}/install/devtools-msi.sql)
file(WRITE ${_dt_msi_sql_file} "${_dt_msi_sql}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/install/make-msi.sh @ONLY CONTENT
  "exec bash '@CMAKE_CURRENT_LIST_DIR@/install/windows-msi.sh' '@CMAKE_BINARY_DIR@/install/windows-settings.sh' \"$@\"\n")
