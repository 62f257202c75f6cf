# cmake -DQELT_SOURCE_DIR=<tree> -DWORK_DIR=<scratch> -P tst_buildnumber.cmake
# The build number a checkout gets when none is given: its commit count; none
# for a folder that is no checkout or a checkout without commits.
include("${QELT_SOURCE_DIR}/cmake/BuildNumber.cmake")
find_package(Git REQUIRED)

set(repo "${WORK_DIR}/checkout")
set(plain "${WORK_DIR}/tarball")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${repo}" "${plain}")

function(git)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -c user.name=Test -c user.email=test@example.invalid
                          -c commit.gpgsign=false ${ARGN}
                  WORKING_DIRECTORY "${repo}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "git ${ARGN} failed")
  endif()
endfunction()

function(expect folder wanted)
  set(number "unset")
  qelt_git_build_number(number "${folder}")
  if(NOT number STREQUAL "${wanted}")
    message(FATAL_ERROR "${folder}: build number '${number}', expected '${wanted}'")
  endif()
endfunction()

expect("${plain}" "")
git(init -q)
expect("${repo}" "")
foreach(i 1 2 3)
  file(WRITE "${repo}/file.txt" "${i}")
  git(add file.txt)
  git(commit -q -m "change ${i}")
endforeach()
expect("${repo}" "3")
# A branch's count, not the number of all commits.
git(checkout -q HEAD~1)
expect("${repo}" "2")

file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "Build numbers as expected")
