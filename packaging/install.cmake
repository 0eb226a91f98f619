# Install rules and the Debian package (CPack, DEB generator). The layout is that of Debian's ODBC
# drivers, the same under any prefix:
#   <prefix>/<libdir>/odbc/libkelvaneodbc.so, KMessages   the driver and its message texts
#   <prefix>/share/kelvaneodbc/                           odbcinst.ini (template), odbc.ini (example
#                                                         data sources), KMessages (found from there
#                                                         when the library is copied elsewhere)
#   <prefix>/share/doc/kelvaneodbc/README.md                the user's guide (docs/user-guide.md),
#                                                         with copyright and changelog.gz
#   <sysconfdir>/kelvaneodbc.ini                          example driver-wide settings
#   <prefix>/libexec/kelvaneodbc/kelvaneodbc-dialogs      the dialog helper (GTK 3), in its own
#                                                         package kelvaneodbc-gtk
# <sysconfdir> is /etc for the prefixes / and /usr, <prefix>/etc otherwise. With the prefix /usr on
# Debian, <libdir> is lib/<multiarch>, so the library lands in /usr/lib/x86_64-linux-gnu/odbc.

set(KELVANE_ODBC_LIBDIR ${CMAKE_INSTALL_LIBDIR}/odbc)
# Everything but the dialog helper belongs to the driver's package.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME driver)
set(KELVANE_DATADIR ${CMAKE_INSTALL_DATADIR}/kelvaneodbc)
set(KELVANE_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

# The driver looks for its message file beside the library (real path, symlinks resolved) and then
# in the data folder of the prefix it was configured for.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/driver/Core/KDriver.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS KELVANE_INSTALL_DATA_DIR="${CMAKE_INSTALL_FULL_DATADIR}/kelvaneodbc")

# The dialog helper: looked for beside the library and then in this folder.
set(KELVANE_HELPER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/kelvaneodbc)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/win32/DesktopDialogHost.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS KELVANE_HELPER_DIR="${CMAKE_INSTALL_FULL_LIBEXECDIR}/kelvaneodbc")

install(TARGETS kelvaneodbc LIBRARY DESTINATION ${KELVANE_ODBC_LIBDIR})
if(TARGET kelvaneodbc-dialogs)
  install(TARGETS kelvaneodbc-dialogs RUNTIME DESTINATION ${KELVANE_HELPER_DIR} COMPONENT gtk)
endif()
install(FILES ${KELVANE_MESSAGE_FILES} DESTINATION ${KELVANE_ODBC_LIBDIR})
install(FILES ${KELVANE_MESSAGE_FILES} ${KELVANE_PACKAGING_DIR}/odbc.ini DESTINATION ${KELVANE_DATADIR})
# The installed documentation is the user's guide, under the name a user looks for first; the
# changelog is compressed as Debian's policy asks (gzip -9, no name or time stamp inside).
set(KELVANE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvaneodbc)
install(FILES ${CMAKE_SOURCE_DIR}/docs/user-guide.md DESTINATION ${KELVANE_DOC_DIR} RENAME README.md)
install(FILES ${KELVANE_PACKAGING_DIR}/deb/copyright DESTINATION ${KELVANE_DOC_DIR})
configure_file(${KELVANE_PACKAGING_DIR}/deb/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
install(CODE "
  execute_process(COMMAND gzip -9 -n -c \"${CMAKE_BINARY_DIR}/packaging/changelog\"
                  OUTPUT_FILE \"${CMAKE_BINARY_DIR}/packaging/changelog.gz\" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR \"gzip of the changelog failed\")
  endif()
")
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${KELVANE_DOC_DIR})
if(TARGET kelvaneodbc-dialogs)
  # Every Debian package carries its own copyright file and changelog.
  install(FILES ${KELVANE_PACKAGING_DIR}/deb/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvaneodbc-gtk COMPONENT gtk)
endif()

# The odbcinst template names the library by its installed path, so it is written at install time
# with the prefix of that install (cmake --install --prefix, or the package's /usr). The settings
# file goes to the system configuration folder of that prefix.
install(CODE "
  set(KELVANE_DRIVER_PATH \"\${CMAKE_INSTALL_PREFIX}/${KELVANE_ODBC_LIBDIR}/libkelvaneodbc.so\")
  configure_file(\"${KELVANE_PACKAGING_DIR}/odbcinst.ini.in\" \"${CMAKE_BINARY_DIR}/packaging/odbcinst.ini\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${KELVANE_DATADIR}\" TYPE FILE
    FILES \"${CMAKE_BINARY_DIR}/packaging/odbcinst.ini\")
  if(CMAKE_INSTALL_PREFIX MATCHES \"^/(usr/?)?$\")
    set(kelvane_sysconfdir /etc)
  else()
    set(kelvane_sysconfdir \"\${CMAKE_INSTALL_PREFIX}/etc\")
  endif()
  file(INSTALL DESTINATION \"\${kelvane_sysconfdir}\" TYPE FILE
    FILES \"${KELVANE_PACKAGING_DIR}/kelvaneodbc.ini\")
")

# The Debian package: `cpack -G DEB` in a build configured with -DCMAKE_INSTALL_PREFIX=/usr
# (the message-file fallback folder is compiled in). Dependencies come from dpkg-shlibdeps; the
# library is stripped and its debug information goes to the -dbgsym package (.ddeb).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvaneodbc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ODBC driver for the Kelvane cloud data service")
# Lines of the long description stay within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "An ODBC 3.80 driver for the unixODBC driver manager that runs SQL on\n\
the Kelvane cloud data service (Hive, Presto, Spark and SQL commands) and\n\
returns typed rows. The package registers the driver Kelvane in odbcinst.ini.")
set(KELVANE_PACKAGE_MAINTAINER "Kelvane ODBC driver maintainers <odbc@kelvane.invalid>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${KELVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# odbcinst: the maintainer scripts register and unregister the driver with it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS odbcinst)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(KELVANE_ODBCINST_TEMPLATE ${CPACK_PACKAGING_INSTALL_PREFIX}/${KELVANE_DATADIR}/odbcinst.ini)
foreach(script postinst prerm)
  configure_file(${KELVANE_PACKAGING_DIR}/deb/${script}.in ${CMAKE_BINARY_DIR}/packaging/deb/${script} @ONLY)
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/packaging/deb/conffiles "/etc/kelvaneodbc.ini\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_BINARY_DIR}/packaging/deb/postinst ${CMAKE_BINARY_DIR}/packaging/deb/prerm
  ${CMAKE_BINARY_DIR}/packaging/deb/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# Two packages from one build: kelvaneodbc (the driver; a server needs nothing else) and
# kelvaneodbc-gtk (the dialog helper, which alone pulls in GTK 3). The driver recommends the helper.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL driver)
set(CPACK_DEBIAN_DRIVER_PACKAGE_NAME kelvaneodbc)
# The maintainer scripts and the conffile are the driver's only.
set(CPACK_DEBIAN_DRIVER_PACKAGE_CONTROL_EXTRA ${CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA})
unset(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA)
# CPack puts the summary line first in each component's description.
set(CPACK_DEBIAN_DRIVER_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
if(TARGET kelvaneodbc-dialogs)
  list(APPEND CPACK_COMPONENTS_ALL gtk)
  set(CPACK_DEBIAN_DRIVER_PACKAGE_RECOMMENDS kelvaneodbc-gtk)
  set(CPACK_DEBIAN_GTK_PACKAGE_NAME kelvaneodbc-gtk)
  set(CPACK_DEBIAN_GTK_PACKAGE_SECTION database)
  set(CPACK_DEBIAN_GTK_PACKAGE_DEPENDS "libgtk-3-0")
  # CPack gives every component the driver's summary line; the post-build script puts this one in.
  set(CPACK_KELVANE_GTK_SUMMARY "setup dialogs of the Kelvane ODBC driver (GTK 3)")
  set(CPACK_DEBIAN_GTK_DESCRIPTION "The setup dialogs of the Kelvane ODBC driver on a Linux desktop: a small\n\
GTK 3 program that draws the data-source dialogs and the connection prompt when\n\
an application passes a window. The driver starts it; it is not run directly.\n\
Without it the driver works from connection strings and odbc.ini alone.")
endif()
set(KELVANE_CONFIGURED_PREFIX ${CMAKE_INSTALL_PREFIX})
configure_file(${KELVANE_PACKAGING_DIR}/CPackProjectConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/CPackProjectConfig.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${KELVANE_PACKAGING_DIR}/deb/multiarch.cmake)
include(CPack)
