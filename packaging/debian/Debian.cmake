# Debian packages, one per install component, made by CPack's DEB generator
# from this build:
#   cpack -G DEB                (in the build folder)
#   cpack --preset native       (from the source folder)
# They install under /usr: the filter and its PPD in CUPS's own folders (the
# install rules put them there relative to the prefix, as CUPS answered),
# the library in /usr/lib.  Each package carries its copyright file and a
# Debian changelog; dependencies on system libraries are read from the
# binaries with dpkg-shlibdeps.

set(PACKAGE_MAINTAINER "Thermal Printer Host maintainers <packages@thermal-printer-host.example>"
  CACHE STRING "Maintainer field of the Debian packages")
set(PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages (after the project version)")
set(PACKAGE_RELEASE_DATE "Mon, 14 Dec 2026 00:00:00 +0000" CACHE STRING
  "Date of the packages' changelog entry (RFC 2822)")
set(_deb_version ${PROJECT_VERSION}-${PACKAGE_RELEASE})
set(_debian_src ${CMAKE_CURRENT_SOURCE_DIR}/debian)
set(_debian_bin ${CMAKE_CURRENT_BINARY_DIR}/debian)
set(_doc_root ${CMAKE_INSTALL_DATAROOTDIR}/doc)

set(_components)
if(TARGET lumbrel)
  list(APPEND _components lumbrel)
endif()
if(TARGET tavik)
  list(APPEND _components libtavik1 libtavik-dev)
endif()
# The command line tool, when the build has it.
if(TARGET tavik_cli)
  list(APPEND _components tavik-tools)
endif()
# The printer application, when the build has it (native, with PAPPL).
if(TARGET lumbrel-app)
  list(APPEND _components lumbrel-app)
endif()
if(NOT _components)
  return()
endif()

# Every package: /usr/share/doc/<package>/copyright and changelog.Debian.gz.
# Only packages install them (EXCLUDE_FROM_ALL keeps them out of a plain
# install, which asks for no component).
configure_file(${_debian_src}/changelog.in ${_debian_bin}/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${_debian_bin}/changelog
  OUTPUT_FILE ${_debian_bin}/changelog.Debian.gz RESULT_VARIABLE _gzip_rc)
if(NOT _gzip_rc EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the Debian changelog")
endif()
foreach(_component IN LISTS _components)
  install(FILES ${_debian_src}/copyright ${_debian_bin}/changelog.Debian.gz
    DESTINATION ${_doc_root}/${_component}
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()

# lumbrel-app: its manual page (also in a plain install; compressed while
# configuring, as tavik(1): an edit of the page configures again) and its
# systemd unit, which only the package installs: Debian 12 looks for units in
# /lib/systemd/system, outside any prefix.
if(TARGET lumbrel-app)
  set(_app_man ${_debian_bin}/lumbrel-app.1)
  configure_file(${PROJECT_SOURCE_DIR}/printerapp/doc/lumbrel-app.1 ${_app_man} COPYONLY)
  execute_process(COMMAND gzip -9nc ${_app_man} OUTPUT_FILE ${_app_man}.gz RESULT_VARIABLE _gzip_rc)
  if(NOT _gzip_rc EQUAL 0)
    message(FATAL_ERROR "gzip could not compress the manual page lumbrel-app.1")
  endif()
  install(FILES ${_app_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT lumbrel-app)
  set(LUMBREL_APP_PROGRAM /usr/${CMAKE_INSTALL_BINDIR}/lumbrel-app)
  configure_file(${_debian_src}/lumbrel-app.service.in ${_debian_bin}/lumbrel-app.service @ONLY)
  install(FILES ${_debian_bin}/lumbrel-app.service DESTINATION /lib/systemd/system
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT lumbrel-app EXCLUDE_FROM_ALL)
  # The service's system user (made by the package's postinst with
  # systemd-sysusers), the udev rule that gives it USB printers through the
  # group lp, and the PAM service that checks its administrators' passwords.
  set(_app_files sysusers /usr/lib/sysusers.d/lumbrel-app.conf
                 udev /lib/udev/rules.d/60-lumbrel-app.rules
                 pam /etc/pam.d/lumbrel-app)
  while(_app_files)
    list(POP_FRONT _app_files _suffix _path)
    get_filename_component(_dir ${_path} DIRECTORY)
    get_filename_component(_name ${_path} NAME)
    install(FILES ${_debian_src}/lumbrel-app.${_suffix} DESTINATION ${_dir} RENAME ${_name}
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
      COMPONENT lumbrel-app EXCLUDE_FROM_ALL)
  endwhile()
  file(WRITE ${_debian_bin}/lumbrel-app/conffiles "/etc/pam.d/lumbrel-app\n")
  file(COPY ${_debian_src}/lumbrel-app.postinst DESTINATION ${_debian_bin}/lumbrel-app)
  file(RENAME ${_debian_bin}/lumbrel-app/lumbrel-app.postinst ${_debian_bin}/lumbrel-app/postinst)
  set(CPACK_DEBIAN_LUMBREL-APP_PACKAGE_CONTROL_EXTRA
    "${_debian_bin}/lumbrel-app/postinst;${_debian_bin}/lumbrel-app/conffiles")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME thermal-printer-host)
set(CPACK_PACKAGE_VENDOR "Thermal Printer Host")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL ${_components})
# The filter's folders are relative to the prefix (see cmake/CupsFolders.cmake);
# they are CUPS's own only when CUPS lives under the packages' prefix.
if(TARGET lumbrel AND NOT IS_ABSOLUTE "${LUMBREL_FILTER_DIR}"
    AND NOT LUMBREL_CUPS_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(WARNING "CUPS is installed under ${LUMBREL_CUPS_PREFIX}, not "
    "${CPACK_PACKAGING_INSTALL_PREFIX}: the lumbrel package would not put the "
    "filter where CUPS looks (set LUMBREL_FILTER_DIR and LUMBREL_MODEL_DIR to "
    "CUPS's folders)")
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_LUMBREL_PACKAGE_NAME lumbrel)
set(CPACK_DEBIAN_LUMBREL_PACKAGE_SECTION text)
# The scheduler starts the filter; PDF jobs reach it through the raster
# filters of cups-filters.
set(CPACK_DEBIAN_LUMBREL_PACKAGE_RECOMMENDS "cups-daemon, cups-filters")
set(CPACK_DEBIAN_LUMBREL_DESCRIPTION "CUPS filter for TSPL label printers
Lumbrel turns the grey raster pages that CUPS makes of a job into TSPL
label jobs, one per page, for 203-dpi thermal label printers. The package
holds the filter and the PPD of a queue for such a printer; pick the model
lumbrel.ppd when adding the printer.")

set(CPACK_DEBIAN_LIBTAVIK1_PACKAGE_NAME libtavik1)
set(CPACK_DEBIAN_LIBTAVIK1_PACKAGE_SECTION libs)
# Its dependencies are read at packing time (see the project configuration
# below); CPack's own reading of them would add maintainer scripts that run
# ldconfig, which the trigger and the shlibs file below do in their stead.
set(CPACK_DEBIAN_LIBTAVIK1_PACKAGE_SHLIBDEPS OFF)
file(WRITE ${_debian_bin}/libtavik1/triggers "activate-noawait ldconfig\n")
file(WRITE ${_debian_bin}/libtavik1/shlibs
  "libtavik ${PROJECT_VERSION_MAJOR} libtavik1 (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_LIBTAVIK1_PACKAGE_CONTROL_EXTRA
  "${_debian_bin}/libtavik1/triggers;${_debian_bin}/libtavik1/shlibs")
set(CPACK_DEBIAN_LIBTAVIK1_DESCRIPTION "direct printing to thermal receipt printers - library
Tavik lets point-of-sale programs talk to thermal receipt and label printers
without the spooler, over USB printer-class devices, serial and parallel
ports and TCP, with helpers for text, hexadecimal byte strings, paper cuts
and line feeds, and the packets of a password-based printer verification.")

set(CPACK_DEBIAN_LIBTAVIK-DEV_PACKAGE_NAME libtavik-dev)
set(CPACK_DEBIAN_LIBTAVIK-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBTAVIK-DEV_PACKAGE_DEPENDS "libtavik1 (= ${_deb_version})")
set(CPACK_DEBIAN_LIBTAVIK-DEV_DESCRIPTION "direct printing to thermal receipt printers - development files
Tavik lets point-of-sale programs talk to thermal receipt and label printers
without the spooler. This package holds what building against the library
needs: the header tavik.h, the pkg-config file tavik.pc and the CMake
package Tavik with the imported target Tavik::tavik.")

set(CPACK_DEBIAN_TAVIK-TOOLS_PACKAGE_NAME tavik-tools)
set(CPACK_DEBIAN_TAVIK-TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TAVIK-TOOLS_DESCRIPTION "direct printing to thermal receipt printers - command line tool
The command tavik sends data and printer commands to thermal receipt and
label printers on USB, serial, parallel and network ports through the
Tavik library.")

set(CPACK_DEBIAN_LUMBREL-APP_PACKAGE_NAME lumbrel-app)
set(CPACK_DEBIAN_LUMBREL-APP_PACKAGE_SECTION net)
# PAPPL and CUPS's libraries come from dpkg-shlibdeps; the port library is
# this build's own.  Without avahi-daemon the printers are not found on the
# network and device listings fail.
# systemd makes the service's user (systemd-sysusers).
set(CPACK_DEBIAN_LUMBREL-APP_PACKAGE_DEPENDS "systemd")
if(TARGET tavik)
  set(CPACK_DEBIAN_LUMBREL-APP_PACKAGE_DEPENDS "libtavik1 (= ${_deb_version}), systemd")
endif()
set(CPACK_DEBIAN_LUMBREL-APP_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_LUMBREL-APP_DESCRIPTION "printer application for TSPL label printers
lumbrel-app is an IPP Everywhere print server for 203-dpi thermal label
printers that speak TSPL: phones, CUPS and other driverless clients print
to it, and it sends TSPL label jobs to printers on USB, network, serial and
parallel ports. It has a web interface for the printers' settings and a
systemd service that serves on localhost.")

# Packing-time settings that need the built files: dpkg-shlibdeps reads the
# library's dependencies, and a command linked with the library finds it in
# this build and depends on the package that carries it.
set(_tavik_file "")
if(TARGET tavik)
  set(_tavik_file "$<TARGET_FILE:tavik>")
endif()
set(_tools_depends "")
if(TARGET tavik_cli)
  get_target_property(_cli_links tavik_cli LINK_LIBRARIES)
  if("tavik" IN_LIST _cli_links)
    set(_tools_depends "libtavik1 (= ${_deb_version})")
  endif()
endif()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake
  CONTENT "# Made by the build: read by cpack for each generator.
if(CPACK_GENERATOR STREQUAL \"DEB\")
  set(_lib \"${_tavik_file}\")
  if(_lib)
    set(_work \"${_debian_bin}/shlibdeps\")
    file(REMOVE_RECURSE \"\${_work}\")
    file(WRITE \"\${_work}/debian/control\" \"\")
    execute_process(COMMAND dpkg-shlibdeps -O \"\${_lib}\" WORKING_DIRECTORY \"\${_work}\"
      OUTPUT_VARIABLE _out RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _rc EQUAL 0 OR NOT _out MATCHES \"^shlibs:Depends=\")
      message(FATAL_ERROR \"dpkg-shlibdeps could not read the dependencies of \${_lib}\")
    endif()
    string(REGEX REPLACE \"^shlibs:Depends=\" \"\" CPACK_DEBIAN_LIBTAVIK1_PACKAGE_DEPENDS \"\${_out}\")
    get_filename_component(_libdir \"\${_lib}\" DIRECTORY)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS \"\${_libdir}\")
  endif()
  set(CPACK_DEBIAN_TAVIK-TOOLS_PACKAGE_DEPENDS \"${_tools_depends}\")
endif()
")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)

include(CPack)

