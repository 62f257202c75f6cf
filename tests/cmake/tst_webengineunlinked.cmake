# cmake -DREADELF=<readelf> -DPROGRAMS=<a|b|...> -DHELPER=<program> -P tst_webengineunlinked.cmake
# The programs built on the views never load the web engine: none of them
# needs its libraries. The diagram helper, which draws their pages, does.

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

needed("${HELPER}" libraries)
if(NOT "${libraries}" MATCHES "libQt6WebEngineWidgets")
  message(FATAL_ERROR "${HELPER}: the web engine is not among its libraries (${libraries})")
endif()
