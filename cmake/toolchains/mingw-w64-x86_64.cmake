# x86-64 Windows programs with Debian's mingw-w64 cross compiler (posix thread model, so that
# std::thread and std::mutex work). This is the build whose tests run, under wine64.
set(DT_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Test programs run under wine64 (CTest and test discovery go through the emulator).
find_program(DT_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(DT_WINE64 NAMES wine64)
if(DT_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DT_WINE64})
endif()
