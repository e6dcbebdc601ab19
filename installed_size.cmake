# Run by cpack after it builds the packages. Each is rebuilt from its own
# contents by dpkg-deb, with:
# - Installed-Size as dpkg-gencontrol counts it (KiB rounded up per file,
#   one per link and directory), since CPack counts a link as a copy of
#   its target;
# - every entry stamped with the source's date, not the pack's, so that
#   packing twice gives the same bytes;
# - every directory of mode 0755: CPack makes them with the packer's
#   umask, and under umask 077 they would be closed to all but root.
include("${CPACK_PT_SOURCE_DIR}/source_date_epoch.cmake")
pt_source_date_epoch(epoch "${CPACK_PT_SOURCE_DIR}")
# dpkg-deb dates the ar members and clamps the tar entries with it.
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
find_program(dpkg_deb dpkg-deb REQUIRED)
find_program(touch touch REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(root "${deb}.contents")
  file(REMOVE_RECURSE "${root}")
  execute_process(COMMAND "${dpkg_deb}" -R "${deb}" "${root}" COMMAND_ERROR_IS_FATAL ANY)

  set(size 0)
  set(directories "${root}")
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/*")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
      list(APPEND directories "${entry}")
    endif()
    string(FIND "${entry}" "${root}/DEBIAN" at)
    if(at EQUAL 0)
      continue()
    endif()
    if(IS_SYMLINK "${entry}" OR IS_DIRECTORY "${entry}")
      math(EXPR size "${size} + 1")
    else()
      file(SIZE "${entry}" bytes)
      math(EXPR size "${size} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()

  file(CHMOD ${directories} PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

  file(READ "${root}/DEBIAN/control" control)
  string(REGEX REPLACE "Installed-Size: [0-9]+" "Installed-Size: ${size}" control "${control}")
  file(WRITE "${root}/DEBIAN/control" "${control}")
  # Older entries too: a checkout's files are as old as their checkout.
  execute_process(COMMAND "${touch}" -h -d "@${epoch}" "${root}" ${entries} "${root}/DEBIAN/control"
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${dpkg_deb}" --root-owner-group -Zgzip -b "${root}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${root}")
endforeach()
