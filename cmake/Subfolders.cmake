# dt_add_subfolders([FOLDER ...])
# Adds the sub-folders of the current source folder that have a CMakeLists.txt: the FOLDERs
# given, in that order (for layers that depend on the ones before them), or, with none given,
# every such sub-folder sorted by name, so that a new folder needs no edit of its parent and the
# order does not depend on the file system. A FOLDER without a CMakeLists.txt is skipped.
function(dt_add_subfolders)
  if(ARGC GREATER 0)
    set(_dt_subfolders ${ARGN})
  else()
    file(GLOB _dt_subfolders LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
      ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT _dt_subfolders)
  endif()
  foreach(_dt_subfolder IN LISTS _dt_subfolders)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_dt_subfolder}
        AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_dt_subfolder}/CMakeLists.txt)
      add_subdirectory(${_dt_subfolder})
    endif()
  endforeach()
endfunction()
