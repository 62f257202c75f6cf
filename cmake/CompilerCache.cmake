# ccache caches a compile that uses a precompiled header only when told that
# the header's macros and time macros are taken care of, and (GCC) with
# -fpch-preprocess. Set here, so every build through ccache gets it, not only
# the ones scripts/test starts.
foreach(qelt_lang CXX C)
  if(CMAKE_${qelt_lang}_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
    set(CMAKE_${qelt_lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros
      ${CMAKE_${qelt_lang}_COMPILER_LAUNCHER})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      add_compile_options(-fpch-preprocess)
    endif()
  endif()
endforeach()
