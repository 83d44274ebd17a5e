# Installation (cmake --install) and the Debian package (cpack in the build
# folder). Included from the top CMakeLists.txt, before include(CPack).
#
# The 48x48 icon is committed, so that building needs no SVG renderer; after a
# change of the SVG, make it again with librsvg2-bin:
#   rsvg-convert -w 48 -h 48 packaging/vorn-viewer.svg -o packaging/vorn-viewer-48.png
include(GNUInstallDirs)

set(VORN_PACKAGE_MAINTAINER "VORN Viewer developers <vorn-viewer@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(_vorn_packaging ${CMAKE_CURRENT_LIST_DIR})
install(TARGETS vorn-viewer vorn-viewer-doctor vorn-viewer-kiosk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The package strips its programs (CPACK_STRIP_FILES); like Debian's own
# packages they also lose the compilers' version notes, which nothing reads.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program vorn-viewer vorn-viewer-doctor vorn-viewer-kiosk)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")
install(FILES ${_vorn_packaging}/vorn-viewer.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_vorn_packaging}/vorn-viewer.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_vorn_packaging}/vorn-viewer-48.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps RENAME vorn-viewer.png)
# The kiosk's systemd user unit, and its autostart entry, which is not
# installed as one: copied by an administrator for a screen's user only.
install(FILES ${_vorn_packaging}/vorn-viewer-kiosk.service
        DESTINATION lib/systemd/user)
install(FILES ${_vorn_packaging}/vorn-viewer-kiosk.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vorn-viewer)
# What software centres show: AppStream metadata, named after its component id.
install(FILES ${_vorn_packaging}/org.example.vorn_viewer.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian wants the copyright notice, a compressed changelog in the package's
# documentation folder and compressed manual pages. gzip -n leaves out the
# name and time, so the same text always gives the same bytes.
set(_vorn_gzipped)
foreach(source changelog man/vorn-viewer.1 man/vorn-viewer-doctor.1 man/vorn-viewer-kiosk.1)
  get_filename_component(name ${source} NAME)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz
    COMMAND gzip -9 -n -c ${_vorn_packaging}/${source} > ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz
    DEPENDS ${_vorn_packaging}/${source}
    VERBATIM)
  list(APPEND _vorn_gzipped ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
endforeach()
add_custom_target(vorn_gzipped_docs ALL DEPENDS ${_vorn_gzipped})
install(FILES ${_vorn_packaging}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The wall screen on a board without a desktop (README): a system unit that
# starts the kiosk under cage on the first console. An example to copy, never
# enabled by the package.
install(FILES ${_vorn_packaging}/vorn-viewer-kiosk-cage.service
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vorn-viewer.1.gz ${CMAKE_CURRENT_BINARY_DIR}/vorn-viewer-doctor.1.gz
              ${CMAKE_CURRENT_BINARY_DIR}/vorn-viewer-kiosk.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn-viewer)
set(CPACK_PACKAGE_VENDOR "VORN Viewer developers")
set(CPACK_PACKAGE_CONTACT "${VORN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher that opens the VORN dashboard in a window of its own")
set(CPACK_PACKAGE_DESCRIPTION [[
VORN Viewer finds the VORN dashboard server: the one that it remembers,
else one that answers its discovery broadcast on the local network, else
the address that the user types. It then opens the server's dashboard in
a Chromium-family browser in application mode, with a profile of its own,
or in the desktop's default browser when no such browser is installed.

vorn-viewer-doctor explains why the launcher does or does not find its
server: the settings file, the network interfaces, the firewall, the
discovery replies, the health probe and the browser.

vorn-viewer-kiosk keeps the dashboard full screen on an unattended wall
screen, started with the graphical session by its systemd user unit, and
recovers by itself when the server or the browser fails.

Its dialogs and messages are in Vietnamese.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build's package is of the architecture built for (its toolchain
# file names it); dpkg-shlibdeps then finds that architecture's libraries.
if(VORN_DEB_HOST_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VORN_DEB_HOST_ARCH})
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vorn-viewer.example.org/")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the libraries; the libcurl that the probe's options
# need it is told by shlibs_local.cmake, which reads these two.
set(CPACK_VORN_LIBCURL /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libcurl.so.4)
set(CPACK_VORN_LIBCURL_MINIMUM 7.87.0)
set(CPACK_PRE_BUILD_SCRIPTS ${_vorn_packaging}/shlibs_local.cmake)
# Without zenity, a launcher started from the menu would ask on a console
# that nobody sees.
set(CPACK_DEBIAN_PACKAGE_DEPENDS zenity)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium")
set(CPACK_STRIP_FILES ON)
# Whatever the umask of the one who builds it.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(VORN_BUILD_TESTS)
  add_test(NAME debian_package
           COMMAND ${_vorn_packaging}/package_test.sh ${CMAKE_BINARY_DIR})
  # The package built, extracted and its launcher run once against the demo
  # server, in a network namespace. Both tests run cpack in this build folder,
  # so never at the same time.
  add_test(NAME installed_launcher
           COMMAND ${_vorn_packaging}/installed_launcher_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(debian_package installed_launcher PROPERTIES
                       SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS package RESOURCE_LOCK vorn_cpack)
  # A cross build's launcher runs under the emulator, against the demo server
  # of the build for this machine.
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(installed_launcher PROPERTIES ENVIRONMENT
      "VORN_EMULATOR=${VORN_EMULATOR_COMMAND};VORN_DEMO_SERVER=${VORN_HOST_BUILD}/vorn-demo-server")
  endif()
endif()
