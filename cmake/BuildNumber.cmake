# qelt_git_build_number(<var> <source-dir>): sets <var> in the caller to the
# number of commits behind HEAD of the git checkout at <source-dir>, or to ""
# when it is no checkout, has no commit yet or git is missing.
function(qelt_git_build_number out source_dir)
  set(count "")
  # A worktree has a .git file rather than a folder; either will do.
  if(EXISTS "${source_dir}/.git")
    find_package(Git QUIET)
    if(Git_FOUND)
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
                      WORKING_DIRECTORY "${source_dir}"
                      OUTPUT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE status ERROR_QUIET)
      if(status EQUAL 0 AND result MATCHES "^[0-9]+$")
        set(count "${result}")
      endif()
    endif()
  endif()
  set(${out} "${count}" PARENT_SCOPE)
endfunction()
