# dt_version_resource(TARGET DESCRIPTION text)
#
# Gives a Windows program or DLL its version resource (VERSIONINFO), what the file's Properties
# show under Details: file and product version from the top-level project() (the one place the
# version is set), the description, the product name, the original file name and the copyright.
# The product name, the company and the copyright come from DT_PRODUCT_NAME, DT_PUBLISHER and
# DT_COPYRIGHT, set before this file is included.
#
# The resource script is generated from cmake/install/version.rc.in into
# BUILD/version/TARGET.rc and compiled as an object library of its own in the folder that
# includes this file, whose object is linked into TARGET. So the targets keep their own resource
# scripts (a program's icon and dialogs) and get their version from here, wherever in the tree
# they are made.

# The resources are compiled here, in the top-level folder: a language must be enabled in the
# folder of the targets that compile it.
enable_language(RC)

set(DT_VERSION_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/install/version.rc.in)

# The project's version as the four numbers a Windows file carries, MAJOR.MINOR.PATCH.TWEAK
# (missing ones are 0): DT_FILE_VERSION.
set(DT_FILE_VERSION)
foreach(part MAJOR MINOR PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    list(APPEND DT_FILE_VERSION 0)
  else()
    list(APPEND DT_FILE_VERSION ${PROJECT_VERSION_${part}})
  endif()
endforeach()
list(JOIN DT_FILE_VERSION "." DT_FILE_VERSION)

function(dt_version_resource target)
  cmake_parse_arguments(V "" "DESCRIPTION" "" ${ARGN})
  if(NOT TARGET ${target})
    message(FATAL_ERROR "dt_version_resource: no target ${target}")
  endif()
  if(NOT V_DESCRIPTION)
    message(FATAL_ERROR "dt_version_resource(${target}) needs a DESCRIPTION")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(DT_VERSION_FILE_TYPE VFT_APP)
  elseif(type STREQUAL "SHARED_LIBRARY")
    set(DT_VERSION_FILE_TYPE VFT_DLL)
  else()
    message(FATAL_ERROR "dt_version_resource(${target}): a program or a DLL, not a ${type}")
  endif()

  string(REPLACE "." "," DT_VERSION_QUAD ${DT_FILE_VERSION})

  # Texts in a resource script double their quotes.
  string(REPLACE "\"" "\"\"" DT_VERSION_DESCRIPTION "${V_DESCRIPTION}")
  string(REPLACE "\"" "\"\"" DT_VERSION_PRODUCT "${DT_PRODUCT_NAME}")
  string(REPLACE "\"" "\"\"" DT_VERSION_COMPANY "${DT_PUBLISHER}")
  string(REPLACE "\"" "\"\"" DT_VERSION_COPYRIGHT "${DT_COPYRIGHT}")
  set(DT_VERSION_INTERNAL_NAME ${target})
  # Filled in when the build is generated: the file's name as the build makes it, and the debug
  # flag of a debug build.
  set(DT_VERSION_FILE_NAME "$<TARGET_FILE_NAME:${target}>")
  set(DT_VERSION_FLAGS "$<IF:$<CONFIG:Debug>,VS_FF_DEBUG,0>")

  set(script ${CMAKE_BINARY_DIR}/version/${target}.rc)
  configure_file(${DT_VERSION_TEMPLATE} ${script}.in @ONLY)
  file(GENERATE OUTPUT ${script} INPUT ${script}.in)

  add_library(dt_version_${target} OBJECT ${script})
  target_link_libraries(${target} PRIVATE dt_version_${target})
endfunction()
