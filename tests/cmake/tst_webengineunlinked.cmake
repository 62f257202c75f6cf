# cmake -DREADELF=<readelf> -DPROGRAMS=<a|b|...> -DMODULE=<module> -DFACTORY=<symbol> -P tst_webengineunlinked.cmake
# The programs built on the views start without the web engine: none of them
# needs its libraries. The diagram module does, links Qt alone (nothing of
# the project's static libraries shows among its symbols) and exports the
# factory the views look up.

function(read_elf out)
  execute_process(COMMAND "${READELF}" -W ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf ${ARGN} failed: ${errors}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

function(needed file out)
  read_elf(dynamic -d "${file}")
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" entries "${dynamic}")
  string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" libraries "${entries}")
  set(${out} "${libraries}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  needed("${program}" libraries)
  # A listing that is read at all names the widgets.
  if(NOT "${libraries}" MATCHES "libQt6Widgets")
    message(FATAL_ERROR "${program}: no Qt Widgets among its libraries (${libraries})")
  endif()
  foreach(library IN LISTS libraries)
    if(library MATCHES "^libQt6(WebEngine|WebChannel)")
      message(FATAL_ERROR "${program} needs ${library}")
    endif()
  endforeach()
endforeach()

needed("${MODULE}" libraries)
if(NOT "${libraries}" MATCHES "libQt6WebEngineWidgets")
  message(FATAL_ERROR "${MODULE}: the web engine is not among its libraries (${libraries})")
endif()
read_elf(symbols --dyn-syms "${MODULE}")
string(REPLACE "\n" ";" rows "${symbols}")
set(factory_found FALSE)
foreach(row IN LISTS rows)
  # Defined symbols only: "UND" marks the ones the module takes from Qt.
  if(NOT row MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ [A-Z]+ +[A-Z]+ +[A-Z]+ +([0-9]+|ABS) (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_2}")
  if(name STREQUAL "${FACTORY}")
    set(factory_found TRUE)
  elseif(name MATCHES "N4qelt")
    message(FATAL_ERROR "${MODULE} exports ${name}")
  endif()
endforeach()
if(NOT factory_found)
  message(FATAL_ERROR "${MODULE} does not export ${FACTORY}")
endif()
