# Settings of the Windows builds (mingw-w64 toolchains in cmake/toolchains/).

# Every program and DLL carries the C and C++ runtimes and winpthreads inside, so none of
# mingw-w64's DLLs has to be found beside it, on Windows or under wine.
add_link_options(-static)
# Windows 7 is the oldest system the calls are chosen for; the Windows headers are included
# lean and without their min/max macros. Text crosses the Win32 calls as UTF-16 (the W forms),
# converted from and to the UTF-8 of the rest of the system.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)

# The build's flavour and the name of its archive (cmake/WindowsPackage.cmake makes it; the
# package test in tests/install checks it).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(DT_WINDOWS_FLAVOUR win32)
  set(DT_WINDOWS_MACHINE "32-bit (x86)")
else()
  set(DT_WINDOWS_FLAVOUR win64)
  set(DT_WINDOWS_MACHINE "64-bit (x64)")
endif()
set(DT_WINDOWS_PACKAGE_NAME devtools-${PROJECT_VERSION}-${DT_WINDOWS_FLAVOUR})

# dt_windows_dll(TARGET DEF_FILE): a DLL the way hosts expect it. DEF_FILE names the exports and
# nothing else leaves the DLL; the import library is TARGET.lib (the MSVC name, which mingw's
# linker reads as well); no "lib" prefix, so hosts load "TARGET.dll". After every link the DLL's
# export table is compared with DEF_FILE (cmake/CheckExports.cmake): what a host finds by name is
# what the .def promises.
function(dt_windows_dll target def)
  get_filename_component(def ${def} ABSOLUTE)
  target_sources(${target} PRIVATE ${def})
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DDLL=$<TARGET_FILE:${target}> -DDEF=${def}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckExports.cmake
    VERBATIM)
endfunction()
