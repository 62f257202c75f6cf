# qelt_add_symbol_resources(<target> <table> <icon set folder>): the symbols of
# the table become resources ":/symbols/<symbol>.svg", each an alias of the
# icon set's SVG it names. Read at configure time; editing the table
# reconfigures. Users call Q_INIT_RESOURCE(qelt_symbols): the target is a
# static library, whose unreferenced resource object would be dropped.
function(qelt_add_symbol_resources target table icon_dir)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  if(NOT IS_DIRECTORY ${icon_dir}/icons)
    message(FATAL_ERROR "The icon set (bootstrap-icons) is missing from ${icon_dir}: "
                        "run scripts/setup (or scripts/setup --deps-only) to fetch it.")
  endif()

  file(STRINGS ${table} lines)
  set(symbols "")
  set(entries "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^([^ \t]+)[ \t]+([^ \t]+)$")
      message(FATAL_ERROR "${table}: expected \"<symbol> <icon file>\", found \"${line}\"")
    endif()
    set(symbol ${CMAKE_MATCH_1})
    set(svg ${icon_dir}/icons/${CMAKE_MATCH_2}.svg)
    if(symbol IN_LIST symbols)
      message(FATAL_ERROR "${table}: \"${symbol}\" is listed twice")
    endif()
    if(NOT EXISTS ${svg})
      message(FATAL_ERROR "${table}: \"${symbol}\" names ${svg}, which the icon set does not have "
                          "(is third_party/bootstrap-icons the version scripts/setup pins?)")
    endif()
    list(APPEND symbols ${symbol})
    string(APPEND entries "    <file alias=\"symbols/${symbol}.svg\">${svg}</file>\n")
  endforeach()

  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/qelt_symbols.qrc)
  # Rewritten only when it changes, so a reconfigure rebuilds nothing.
  file(CONFIGURE OUTPUT ${qrc} @ONLY
       CONTENT "<RCC>\n  <qresource prefix=\"/\">\n${entries}  </qresource>\n</RCC>\n")
  qt_add_resources(sources ${qrc})
  target_sources(${target} PRIVATE ${sources})
endfunction()
