# dt_add_test(NAME <target> LABEL <module> SOURCES ... [LIBS ...] [TIMEOUT s]
#             [RESOURCE_LOCK name] [ENVIRONMENT VAR=value] [DEVICE] [WINE_SERIAL] [COST n])
# Builds one GoogleTest program and registers each of its cases with CTest under the module's
# label. Each program runs in its own scratch folder in the build tree, so files that a library
# writes into the current directory never land in the source tree or collide between programs.
# A cross-compiled build (Windows) builds GoogleTest from source and runs its programs through the
# toolchain's emulator (wine64); their cases are listed when CTest runs, not while building, so
# a build needs no emulator (the 32-bit Windows build has none).
# COST: the cases of a program that runs much longer than the rest (seconds, roughly); CTest starts
# the costliest first, so that a long case does not begin last and keep a parallel run waiting.
enable_testing()
if(CMAKE_CROSSCOMPILING)
  include(${CMAKE_CURRENT_LIST_DIR}/TargetGTest.cmake)
  set(_dt_discovery_mode PRE_TEST)
else()
  find_package(GTest REQUIRED)
  set(_dt_discovery_mode POST_BUILD)
endif()
include(GoogleTest)

# Windows test programs cannot embed the device simulator (a Linux program): they reach it through
# devsim-host, built natively (./run test win64 builds it and passes its path as DT_DEVSIM_HOST).
# One fixture starts it in the background before the tests that need a device (dt_add_test
# DEVICE) and stops it after them; they find it through DEVSIM_HOST_FILE.
set(DT_DEVSIM_HOST "" CACHE FILEPATH "Windows builds: the natively built devsim-host that device tests reach")
if(WIN32 AND DT_DEVSIM_HOST)
  set(_dt_devsim_address ${CMAKE_BINARY_DIR}/tests/work/devsim-host.address)
  set(_dt_devsim_script ${CMAKE_CURRENT_LIST_DIR}/../tests/common/devsim_host.sh)
  add_test(NAME devsim_host.start COMMAND bash ${_dt_devsim_script} start ${DT_DEVSIM_HOST} ${_dt_devsim_address})
  add_test(NAME devsim_host.stop COMMAND bash ${_dt_devsim_script} stop ${_dt_devsim_address})
  set_tests_properties(devsim_host.start PROPERTIES FIXTURES_SETUP devsim_host TIMEOUT 60)
  set_tests_properties(devsim_host.stop PROPERTIES FIXTURES_CLEANUP devsim_host TIMEOUT 90)
elseif(WIN32)
  message(STATUS "DT_DEVSIM_HOST not set: the Windows tests that need the device simulator are left out")
endif()

# Under wine the test programs run through tests/common/wine_test.sh: wine's helper processes
# (the session's desktop, a console's helper) outlive a program and hold its output, and CTest
# would wait for them. A check that a program's output ends with it, its helper still running.
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(_dt_wine_test ${CMAKE_CURRENT_LIST_DIR}/../tests/common/wine_test.sh)
  add_test(NAME wine_test.check COMMAND bash ${_dt_wine_test} check ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(wine_test.check PROPERTIES LABELS e2e TIMEOUT 60)
endif()

# The test code's own compile options; the code under test keeps the preset's. Test programs are
# most of what a build compiles, and GoogleTest's templates make each of their files costly, so:
# - in the optimised builds they are built for debugging (-Og): about half the time;
# - their debug information is line tables only (-g1) wherever the preset asks for it, except in
#   the plain debug build, which is for stepping through them: every backtrace and sanitizer
#   report still names file and line, and a file builds in about a fifth less time;
# - in the AddressSanitizer build they are checked by AddressSanitizer alone: the undefined-
#   behaviour checks are for the code under test (instrumenting GoogleTest's templates with them
#   almost doubles a test file's build).
function(dt_test_code_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
  if(DT_SANITIZE OR CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -g1)
  endif()
  if(DT_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

function(dt_add_test)
  cmake_parse_arguments(T "DEVICE;WINE_SERIAL" "NAME;LABEL;TIMEOUT;RESOURCE_LOCK;COST" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT T_NAME OR NOT T_LABEL OR NOT T_SOURCES)
    message(FATAL_ERROR "dt_add_test needs NAME, LABEL and SOURCES")
  endif()
  if(T_DEVICE AND WIN32)
    if(NOT DT_DEVSIM_HOST)
      return()
    endif()
    if(T_ENVIRONMENT)
      message(FATAL_ERROR "dt_add_test(${T_NAME}): DEVICE sets the one ENVIRONMENT variable on Windows")
    endif()
    set(T_ENVIRONMENT DEVSIM_HOST_FILE=${_dt_devsim_address})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads ${T_LIBS})
  dt_test_code_options(${T_NAME})
  if(WIN32)
    # Beside the DLLs they load (bin/): Windows finds a program's DLLs in its own folder.
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  else()
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  endif()
  set(work ${CMAKE_BINARY_DIR}/tests/work/${T_NAME})
  file(MAKE_DIRECTORY ${work})
  set(props LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_WINE_SERIAL AND WIN32)
    # Programs that make a console: under wine its helper processes, started while another test
    # runs, can hold that test's output open, and CTest then waits for it until its time-out.
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_COST)
    list(APPEND props COST ${T_COST})
  endif()
  if(T_DEVICE AND WIN32)
    list(APPEND props FIXTURES_REQUIRED devsim_host)
  endif()
  if(T_ENVIRONMENT)
    # One variable only: a list of them would reach the discovered tests split into separate
    # property arguments, and all but the first would be lost. Set further ones in the test.
    list(LENGTH T_ENVIRONMENT env_count)
    if(env_count GREATER 1)
      message(FATAL_ERROR "dt_add_test(${T_NAME}): ENVIRONMENT takes one VAR=value")
    endif()
    list(APPEND props ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  if(_dt_wine_test)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "bash;${_dt_wine_test};${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${work}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE ${_dt_discovery_mode}
    PROPERTIES ${props})
endfunction()
