# Run by `cmake --install`: copies the stand-in (pt_standin) into
# pt_standin_dir only where no libpt.so.1.0 is there yet, so that a real
# library is never replaced. A relative directory is under the prefix.
if(IS_ABSOLUTE "${pt_standin_dir}")
  set(dir "${pt_standin_dir}")
else()
  set(dir "${CMAKE_INSTALL_PREFIX}/${pt_standin_dir}")
endif()
set(staged "$ENV{DESTDIR}${dir}")

if(NOT IS_DIRECTORY "${staged}")
  file(MAKE_DIRECTORY "${staged}")
  file(CHMOD "${staged}" DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
if(EXISTS "${staged}/libpt.so.1.0" OR IS_SYMLINK "${staged}/libpt.so.1.0")
  message(STATUS "Skipping the stand-in: ${staged}/libpt.so.1.0 is already there and is never replaced")
else()
  # file(INSTALL) adds DESTDIR itself, and lists the file in the manifest.
  file(INSTALL "${pt_standin}" DESTINATION "${dir}"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
