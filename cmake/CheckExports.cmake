# cmake -DOBJDUMP=<objdump> -DDLL=<file.dll> -DDEF=<file.def> -P CheckExports.cmake
# Fails when the DLL's export table names other functions than the .def file's EXPORTS list
# (run after every link of a Windows DLL: what a host finds by name is what the .def promises).
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
# Only the export table's name list has lines of the form "<tab>[   n] name".
string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_@]*" found "${dump}")
list(TRANSFORM found REPLACE "^\t\\[ *[0-9]+\\] " "")
list(SORT found)

file(STRINGS ${DEF} lines)
set(wanted)
set(in_exports FALSE)
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^;")
    continue()
  elseif(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports)
    string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" name "${line}")
    list(APPEND wanted ${name})
  endif()
endforeach()
list(SORT wanted)

if(NOT found STREQUAL wanted)
  message(FATAL_ERROR "${DLL} exports [${found}], ${DEF} lists [${wanted}]")
endif()
list(LENGTH found count)
message(STATUS "${DLL}: exactly the ${count} exports of ${DEF}")
