# Links with mold where the compiler can use it, else lld, else the
# compiler's default: linking some hundred test programs against the static
# libraries took a large share of a build with the default linker.
set(QELT_LINKER "" CACHE STRING
  "Linker passed as -fuse-ld (mold, lld, gold, bfd); empty: mold, else lld, else the compiler's default")
if(QELT_LINKER)
  set(qelt_linker_candidates ${QELT_LINKER})
else()
  set(qelt_linker_candidates mold lld)
endif()
include(CheckLinkerFlag)
foreach(qelt_linker IN LISTS qelt_linker_candidates)
  check_linker_flag(CXX "-fuse-ld=${qelt_linker}" QELT_LINKER_${qelt_linker}_WORKS)
  if(QELT_LINKER_${qelt_linker}_WORKS)
    add_link_options(-fuse-ld=${qelt_linker})
    message(STATUS "Linking with ${qelt_linker}")
    break()
  elseif(QELT_LINKER)
    message(FATAL_ERROR "The compiler cannot link with -fuse-ld=${qelt_linker} (QELT_LINKER)")
  endif()
endforeach()
