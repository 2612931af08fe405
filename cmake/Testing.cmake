# dt_add_test(NAME <target> LABEL <module> SOURCES ... [LIBS ...] [TIMEOUT s]
#             [RESOURCE_LOCK name] [ENVIRONMENT VAR=value] [FIXTURES_REQUIRED name])
# Builds one GoogleTest program and registers each of its cases with CTest under the module's
# label. Each program runs in its own scratch folder in the build tree, so files that a library
# writes into the current directory never land in the source tree or collide between programs.
# A cross-compiled build (Windows) builds GoogleTest from source and runs its programs through the
# toolchain's emulator (wine64); their cases are listed when CTest runs, not while building, so
# a build needs no emulator (the 32-bit Windows build has none).
enable_testing()
if(CMAKE_CROSSCOMPILING)
  include(${CMAKE_CURRENT_LIST_DIR}/TargetGTest.cmake)
  set(_dt_discovery_mode PRE_TEST)
else()
  find_package(GTest REQUIRED)
  set(_dt_discovery_mode POST_BUILD)
endif()
include(GoogleTest)

function(dt_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT;RESOURCE_LOCK;FIXTURES_REQUIRED" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT T_NAME OR NOT T_LABEL OR NOT T_SOURCES)
    message(FATAL_ERROR "dt_add_test needs NAME, LABEL and SOURCES")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads ${T_LIBS})
  if(WIN32)
    # Beside the DLLs they load (bin/): Windows finds a program's DLLs in its own folder.
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  else()
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  endif()
  set(work ${CMAKE_BINARY_DIR}/tests/work/${T_NAME})
  file(MAKE_DIRECTORY ${work})
  set(props LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_FIXTURES_REQUIRED)
    list(APPEND props FIXTURES_REQUIRED ${T_FIXTURES_REQUIRED})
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
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${work}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE ${_dt_discovery_mode}
    PROPERTIES ${props})
endfunction()
