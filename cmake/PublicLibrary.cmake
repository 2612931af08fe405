# dt_public_library(NAME DEF file.def HEADERS header ... SOURCES source ... [LIBS lib ...])
#
# A shared library that host programs link or load by name: libNAME.so on Linux, NAME.dll with
# the import library NAME.lib on Windows. DEF is the one list of its exports on both systems:
# on Windows the .def file itself (cmake/Windows.cmake checks the DLL against it after every
# link); on Linux a version script made from it keeps every other symbol local. HEADERS are its
# public C headers (the first one's folder is the include folder its users get); they are
# installed and packed with it. The sources see NAME_BUILDING_LIBRARY (upper case), which the
# header uses to mark its exports. LIBS are linked privately.
#
# Every such library is listed in the global property DT_PUBLIC_LIBRARIES, and each carries its
# .def file and headers as the target properties DT_DEF_FILE and DT_PUBLIC_HEADERS, for the
# installation, the packages and the export tests.
function(dt_public_library name)
  cmake_parse_arguments(L "" "DEF" "HEADERS;SOURCES;LIBS" ${ARGN})
  if(NOT L_DEF OR NOT L_HEADERS OR NOT L_SOURCES)
    message(FATAL_ERROR "dt_public_library(${name}) needs DEF, HEADERS and SOURCES")
  endif()
  add_library(${name} SHARED ${L_SOURCES})
  string(TOUPPER ${name} upper)
  target_compile_definitions(${name} PRIVATE ${upper}_BUILDING_LIBRARY)

  set(headers)
  set(build_includes)
  foreach(header IN LISTS L_HEADERS)
    get_filename_component(header ${header} ABSOLUTE)
    get_filename_component(folder ${header} DIRECTORY)
    list(APPEND headers ${header})
    list(APPEND build_includes $<BUILD_INTERFACE:${folder}>)
  endforeach()
  list(REMOVE_DUPLICATES build_includes)
  target_include_directories(${name} PUBLIC ${build_includes} $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PRIVATE ${L_LIBS})
  # Undefined symbols are refused when the library is linked, not when a host loads it.
  target_link_options(${name} PRIVATE -Wl,--no-undefined)

  get_filename_component(def ${L_DEF} ABSOLUTE)
  if(WIN32)
    dt_windows_dll(${name} ${def})
  else()
    dt_version_script_from_def(${def} ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    target_link_options(${name} PRIVATE -Wl,--version-script=${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${def})
  endif()

  set_target_properties(${name} PROPERTIES DT_DEF_FILE ${def} DT_PUBLIC_HEADERS "${headers}")
  set_property(GLOBAL APPEND PROPERTY DT_PUBLIC_LIBRARIES ${name})
endfunction()

# dt_version_script_from_def(DEF MAP): writes the GNU linker version script that exports exactly
# the names listed under EXPORTS in DEF (comments after ';' and blank lines skipped).
function(dt_version_script_from_def def map)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  # Comments go first: a ';' would otherwise split a line in CMake's list.
  file(READ ${def} content)
  string(REGEX REPLACE ";[^\n]*" "" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(in_exports FALSE)
  set(body "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "EXPORTS")
      set(in_exports TRUE)
    elseif(in_exports AND line)
      string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" export "${line}")
      string(APPEND body "    ${export};\n")
    endif()
  endforeach()
  if(body STREQUAL "")
    message(FATAL_ERROR "${def} lists no exports")
  endif()
  file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n${body}  local:\n    *;\n};\n" @ONLY)
endfunction()

# dt_public_libraries(VAR): the public libraries of this build, in the order they were made.
function(dt_public_libraries var)
  get_property(libraries GLOBAL PROPERTY DT_PUBLIC_LIBRARIES)
  set(${var} ${libraries} PARENT_SCOPE)
endfunction()

# dt_public_headers(VAR LIBRARY ...): the public headers of the given libraries, each once.
function(dt_public_headers var)
  set(headers)
  foreach(library IN LISTS ARGN)
    get_target_property(library_headers ${library} DT_PUBLIC_HEADERS)
    list(APPEND headers ${library_headers})
  endforeach()
  list(REMOVE_DUPLICATES headers)
  set(${var} ${headers} PARENT_SCOPE)
endfunction()
