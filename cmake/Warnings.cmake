# -Wall -Wextra everywhere; warnings are errors in CI (CI set in the environment) or on request.
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  set(_dt_werror_default ON)
else()
  set(_dt_werror_default OFF)
endif()
option(DT_WERROR "Treat compiler warnings as errors" ${_dt_werror_default})

add_compile_options(-Wall -Wextra)
if(DT_WERROR)
  add_compile_options(-Werror)
endif()
