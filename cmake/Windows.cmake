# Settings of the Windows builds (mingw-w64 toolchains in cmake/toolchains/).

# Every program and DLL carries the C and C++ runtimes and winpthreads inside, so none of
# mingw-w64's DLLs has to be found beside it, on Windows or under wine.
add_link_options(-static)
# Windows 7 is the oldest system the calls are chosen for; the Windows headers are included
# lean and without their min/max macros. Text crosses the Win32 calls as UTF-16 (the W forms),
# converted from and to the UTF-8 of the rest of the system.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
