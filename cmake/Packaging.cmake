# Installs the manual pages and the shell completions beside the binaries, and
# describes the Debian package that `make package` builds with CPack.

include(GNUInstallDirs)

install(FILES ${CMAKE_SOURCE_DIR}/docs/zqv.1 ${CMAKE_SOURCE_DIR}/docs/zqv-sim.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where each shell looks under a prefix: bash-completion reads
# share/bash-completion/completions of /usr, /usr/local and ~/.local; zsh
# has share/zsh/site-functions of /usr/local on its fpath (the Debian package
# moves the file to vendor-completions, see DebianStaging.cmake); fish reads
# share/fish/vendor_completions.d of /usr and ~/.local (`make install` at
# /usr/local also puts a copy where fish reads it). README.md tells the lines
# for other prefixes.
install(FILES ${CMAKE_SOURCE_DIR}/docs/completions/zqv.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME zqv)
install(FILES ${CMAKE_SOURCE_DIR}/docs/completions/_zqv
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${CMAKE_SOURCE_DIR}/docs/completions/zqv.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

set(CPACK_PACKAGE_NAME zqv)
set(CPACK_PACKAGE_VENDOR "zqv maintainers")
set(CPACK_PACKAGE_CONTACT "zqv maintainers <maintainers@zqv.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "terminal client for managed 5G core networks")
set(CPACK_PACKAGE_DESCRIPTION
    "zqv signs in with a device-code login, lists and inspects deployments of a
hosted service that runs managed 5G core networks on AWS, creates a managed
core, waits for it to become ready, runs and verifies the hosted UERANSIM
attach test, and stops, resumes or destroys it. Run without command words it
opens a full-screen interactive view. Scripts and agents get JSON on standard
output and a JSON receipt from the unattended deploy pipeline.
.
zqv-sim, a local stand-in for the service, is included for tests and dry runs,
and zqv-mcp serves the same operations to AI agents as Model Context Protocol
tools, with the same confirmations and limits.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The bash completion is loaded by bash-completion; zsh and fish need nothing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# What Debian's policy wants in the package and a plain install does not:
# gzipped manual pages, the copyright file and the changelog (from
# cmake/debian/), added to the staged tree just before it is packed.
set(CPACK_ZQV_DEBIAN_DIR ${CMAKE_SOURCE_DIR}/cmake/debian)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DebianStaging.cmake)
# Dependencies come from the linked libraries when dpkg-shlibdeps can work
# them out; otherwise the runtime packages of the libraries zqv, zqv-sim and zqv-mcp
# link (Debian 12 names).
find_program(ZQV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZQV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # zqv opens libcurl at run time, so the library scan cannot see it.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6, libstdc++6 (>= 12), libgcc-s1, libcurl4, libncursesw6, libtinfo6, libutf8proc2, libcpp-httplib0.11, libssl3")
endif()

include(CPack)
