# 32-bit Windows programs (the shipping build) with Debian's mingw-w64 cross compiler (posix
# thread model). No 32-bit program can run on the build machines, so this build has no
# emulator: its tests are built, never run.
set(DT_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
