# The Debian package of the installed files (cpack -G DEB; scripts/package builds it): the
# programs, the private libraries, the resources, the desktop entry, the metadata and the icons,
# the polkit policy, and the copyright and changelog Debian's tools look for. Its version is the
# project's, with the Debian revision below.

set(TALLOWICK_DEBIAN_REVISION 1)
set(TALLOWICK_DEBIAN_VERSION "${PROJECT_VERSION}-${TALLOWICK_DEBIAN_REVISION}")
set(TALLOWICK_PACKAGE_MAINTAINER "Tallowick developers <developers@tallowick.invalid>"
    CACHE STRING "The package's Maintainer field")

include(GNUInstallDirs)
set(_doc "${CMAKE_BINARY_DIR}/share/doc/tallowick")

# The changelog's date is the release date in the form Debian's changelog wants.
execute_process(
  COMMAND env LC_ALL=C date --utc --rfc-email --date "${TALLOWICK_RELEASE_DATE} 12:00:00 UTC"
  OUTPUT_VARIABLE TALLOWICK_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _date_status)
if(NOT _date_status EQUAL 0)
  message(FATAL_ERROR "TALLOWICK_RELEASE_DATE \"${TALLOWICK_RELEASE_DATE}\" is not a date")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in" "${_doc}/changelog.Debian" @ONLY)
# Compressed as Debian wants it: at the highest level, without a name or a time in the header,
# so that the same changelog always gives the same bytes.
find_program(TALLOWICK_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT "${_doc}/changelog.Debian.gz"
  COMMAND "${TALLOWICK_GZIP}" -9 --no-name --force --keep "${_doc}/changelog.Debian"
  DEPENDS "${_doc}/changelog.Debian"
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(tallowick_package_docs ALL DEPENDS "${_doc}/changelog.Debian.gz")
install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright" "${_doc}/changelog.Debian.gz"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tallowick)

# What the package holds, so that a build for the package builds nothing else.
add_custom_target(tallowick_package_contents)
add_dependencies(tallowick_package_contents tallowick tallowick-send tallowick-install-helper
                 ${TALLOWICK_AGENT_LIBRARY} tallowick_icons tallowick_package_docs)
if(TALLOWICK_BUILD_QT)
  add_dependencies(tallowick_package_contents tallowick_qt)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tallowick)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Tallowick developers")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
# Only what install() names goes into the package: the stand-in peers and the test tools have
# no install rules.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TALLOWICK_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TALLOWICK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "updater for the USB modem's firmware and its dashboard
Tallowick is the updater that ships with the USB modem's dashboard. When the
dashboard asks for it, it checks the update server for new versions, lets the
user choose the firmware package, the dashboard package or both, downloads
them, flashes the modem's firmware and installs the new dashboard through a
small install helper started with polkit.")
# The libraries come from dpkg-shlibdeps; the programs it runs, from here: pkcheck and pkexec
# for the administrator right, unzip for the packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, polkitd, unzip")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
