# The host's default state directory, as the suite found it and left it.
#   cmake -DMODE=record|check -DNOTE=<file> [-DDIR=<dir>] -P host_state.cmake
# Every test and bench sets PT_STATE_DIR; one that forgot would write
# here, into the host's own state. DIR is another directory, for the
# script's own test.
set(dir /var/lib/pt)
if(DIR)
  set(dir ${DIR})
endif()

function(describe out)
  # Every name with its type, mode, owners, size and both change times. A
  # user other than root sees into what it may read: a directory it may
  # not is noted by itself, which a change inside still shows through its
  # times. CMake's EXISTS needs read permission, so the shell tests.
  execute_process(
    COMMAND sh -c "[ -e \"$0\" ] || [ -L \"$0\" ] || { echo absent; exit 0; }
listing=$(find \"$0\" \\( -type d ! \\( -readable -executable \\) -printf '%p %y %m %U %G %s %T@ %C@ unlisted\\n' -prune \\) -o -printf '%p %y %m %U %G %s %T@ %C@\\n') || exit 1
printf '%s\\n' \"$listing\" | LC_ALL=C sort" ${dir}
    # find goes back to where it started, which its user may not enter.
    WORKING_DIRECTORY /
    OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot list ${dir}")
  endif()
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()

describe(now)
if(MODE STREQUAL "record")
  file(WRITE ${NOTE} "${now}")
elseif(MODE STREQUAL "check")
  file(READ ${NOTE} before)
  if(NOT before STREQUAL now)
    message(FATAL_ERROR "${dir} changed during the suite.\nBefore:\n${before}\nAfter:\n${now}")
  endif()
else()
  message(FATAL_ERROR "MODE is record or check")
endif()
