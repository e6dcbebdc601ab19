# Run by cpack after it builds the packages: sets each package's
# Installed-Size as dpkg-gencontrol counts it (KiB rounded up per file,
# one per link and directory), since CPack counts a link as a copy of
# its target. The package is rebuilt from its own contents by dpkg-deb.
find_program(dpkg_deb dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(root "${deb}.contents")
  file(REMOVE_RECURSE "${root}")
  execute_process(COMMAND "${dpkg_deb}" -R "${deb}" "${root}" COMMAND_ERROR_IS_FATAL ANY)

  set(size 0)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/*")
  foreach(entry IN LISTS entries)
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

  file(READ "${root}/DEBIAN/control" control)
  string(REGEX REPLACE "Installed-Size: [0-9]+" "Installed-Size: ${size}" control "${control}")
  file(WRITE "${root}/DEBIAN/control" "${control}")
  execute_process(COMMAND "${dpkg_deb}" --root-owner-group -Zgzip -b "${root}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${root}")
endforeach()
