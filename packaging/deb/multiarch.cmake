# Run by cpack after the packages are built (CPACK_POST_BUILD_SCRIPTS): adds "Multi-Arch: same" to
# the control file of the driver's package and its -dbgsym package, which CPack cannot write
# itself. The driver is a library that a 64-bit and another architecture's build could both
# provide, each in its own multiarch folder.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  if(NOT name MATCHES "^kelvaneodbc(-dbgsym)?_.*\\.d?deb$")
    continue()
  endif()
  set(work "${CPACK_TOPLEVEL_DIRECTORY}/multiarch-${name}")
  file(REMOVE_RECURSE "${work}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${work}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${package} failed")
  endif()
  file(READ "${work}/DEBIAN/control" control)
  if(NOT control MATCHES "\nMulti-Arch:")
    string(STRIP "${control}" control)
    file(WRITE "${work}/DEBIAN/control" "${control}\nMulti-Arch: same\n")
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -b "${work}" "${package}"
                    RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-deb -b ${package} failed")
    endif()
  endif()
  file(REMOVE_RECURSE "${work}")
endforeach()
