# Windows builds: CLI11 and nlohmann-json are header-only Debian packages (/usr/include/CLI,
# /usr/include/nlohmann) with nothing in them that depends on the target. A cross build is given
# exactly those folders, through links in a staging folder of its own, and never /usr/include
# itself (whose other headers are the build machine's C library).
set(_dt_staging ${CMAKE_BINARY_DIR}/staging/include)
foreach(_dt_folder CLI nlohmann)
  if(NOT IS_DIRECTORY /usr/include/${_dt_folder})
    message(FATAL_ERROR "/usr/include/${_dt_folder} is missing (Debian packages libcli11-dev, nlohmann-json3-dev)")
  endif()
  if(NOT EXISTS ${_dt_staging}/${_dt_folder})
    file(MAKE_DIRECTORY ${_dt_staging})
    file(CREATE_LINK /usr/include/${_dt_folder} ${_dt_staging}/${_dt_folder} SYMBOLIC)
  endif()
endforeach()
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
  target_include_directories(CLI11::CLI11 INTERFACE ${_dt_staging})
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${_dt_staging})
endif()
