# Where `cmake --install` puts things (GNUInstallDirs: bin/, share/man/man1/,
# ...), and the Debian package and tarball CPack makes of that same tree
# (scripts/package.sh).
include(GNUInstallDirs)

option(UNHOST_INSTALL_EMULATOR "Install unhost-emulator too" OFF)
set(UNHOST_PACKAGE_MAINTAINER "unhost developers <unhost@example.invalid>"
    CACHE STRING "the Maintainer of the Debian package")

install(TARGETS unhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${UNHOST_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads a command's completion from a file named after it.
install(FILES ${UNHOST_COMPLETION} RENAME unhost
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(UNHOST_INSTALL_EMULATOR AND TARGET unhost-emulator)
  install(TARGETS unhost-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(CPACK_PACKAGE_NAME unhost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${UNHOST_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "strips the host from the segment lines of HLS playlists in a bucket")
set(CPACK_PACKAGE_DESCRIPTION
    "unhost rewrites HLS playlists (m3u8 objects) kept in an object-storage
bucket so that their segment lines no longer name a host: the line
http://cdn1:8080/seg/1.ts becomes /seg/1.ts, and the playlist is stored again
under the same key, after a server-side backup copy. Nothing else changes,
byte for byte, and a second run over the same keys finds nothing to do. Runs
over millions of keys can go in parallel, be resumed from a checkpoint and be
split into shards across hosts.")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
# unhost_1.0.0_amd64.deb, and unhost_1.0.0_amd64.tar.gz of the same tree.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE UNHOST_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT UNHOST_DEB_ARCH)
  set(UNHOST_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${UNHOST_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages (libcurl, libssl, zlib, expat, libstdc++) as dpkg-shlibdeps
# finds them from the binary, at the versions this build needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# https downloads are verified against the system's trusted roots.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
include(CPack)
