# GoogleTest and GoogleMock for a cross-compiled target, built from Debian's sources
# (package googletest, /usr/src/googletest) with the target's compiler, under the names that
# find_package(GTest) gives on the build machine (GTest::gtest, GTest::gmock, GTest::gtest_main).
set(DT_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the target build")
if(NOT EXISTS ${DT_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${DT_GOOGLETEST_SOURCE} (Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# GoogleTest is not ours to keep warning-free: build it without -Werror.
get_directory_property(_dt_options COMPILE_OPTIONS)
set(_dt_gtest_options ${_dt_options})
list(REMOVE_ITEM _dt_gtest_options -Werror)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_dt_gtest_options}")
add_subdirectory(${DT_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_dt_options}")
# Its own build names them GTest::gtest, GTest::gmock, ... already.
foreach(_dt_lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${_dt_lib})
    add_library(GTest::${_dt_lib} ALIAS ${_dt_lib})
  endif()
endforeach()
