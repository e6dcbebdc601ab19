# The time a package's files are stamped with, so that two builds of one
# source come out byte-identical: SOURCE_DATE_EPOCH when set, else the
# last commit's time in a git checkout, else the date of the changelog's
# latest entry (a source tarball). Read at pack time, so that a commit
# made after configuring counts.
function(pt_source_date_epoch out source_dir)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(${out} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    return()
  endif()
  find_program(pt_git git)
  if(pt_git AND EXISTS "${source_dir}/.git")
    execute_process(COMMAND "${pt_git}" -C "${source_dir}" log -1 --format=%ct
      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND epoch MATCHES "^[0-9]+$")
      set(${out} "${epoch}" PARENT_SCOPE)
      return()
    endif()
  endif()
  # The trailer line: " -- name <address>  Wed, 30 Dec 2026 06:00:00 +0000".
  file(STRINGS "${source_dir}/doc/changelog" trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
  execute_process(COMMAND date -u -d "${date}" +%s
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No date for the packages' files: set SOURCE_DATE_EPOCH, "
      "or give doc/changelog a trailer line with a date")
  endif()
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()
