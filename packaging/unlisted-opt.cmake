# Run by cpack once the packages are built: takes the entry of /opt itself out of the terminal
# package's files (its preinst makes /opt where it is missing). dpkg removes every folder that a
# package listed once no installed package lists it and it is empty, and no Debian package lists
# /opt: a purge of a package that did would take /opt away with its last folder.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "/dovrel-terminal_[^/]*\\.deb$")
    continue()
  endif()
  set(parts ${deb}.parts)
  file(REMOVE_RECURSE ${parts})
  file(MAKE_DIRECTORY ${parts})
  execute_process(COMMAND ar x ${deb} WORKING_DIRECTORY ${parts} COMMAND_ERROR_IS_FATAL ANY)
  if(NOT EXISTS ${parts}/data.tar.gz)
    message(FATAL_ERROR "${deb} has no data.tar.gz")
  endif()
  # Unpacked and packed again, every entry but ./opt/ in its order: tar's own --delete drops
  # other entries of these archives as well.
  file(MAKE_DIRECTORY ${parts}/tree)
  execute_process(COMMAND tar -xpzf ../data.tar.gz WORKING_DIRECTORY ${parts}/tree
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND tar -tzf data.tar.gz WORKING_DIRECTORY ${parts}
                  OUTPUT_VARIABLE entries COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "(^|\n)[.]/opt/\n" "\\1" entries "${entries}")
  file(WRITE ${parts}/entries "${entries}")
  file(REMOVE ${parts}/data.tar.gz)
  execute_process(COMMAND tar -czf ../data.tar.gz --no-recursion --owner=root:0 --group=root:0
                          -T ../entries
                  WORKING_DIRECTORY ${parts}/tree COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${deb})
  # The members in the order dpkg requires.
  execute_process(COMMAND ar rcD ${deb} debian-binary control.tar.gz data.tar.gz
                  WORKING_DIRECTORY ${parts} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${parts})
endforeach()
