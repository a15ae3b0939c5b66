# Run by CPack between staging the install tree and building the Debian
# package from it (CPACK_PRE_BUILD_SCRIPTS): the manual pages are gzipped,
# the zsh completion moves to where Debian's zsh finds packaged ones, and
# /usr/share/doc/zqv gets the copyright file and the Debian changelog, as
# Debian's policy asks of a package. A plain `cmake --install` is left as it
# is.

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}")
  message(FATAL_ERROR "DebianStaging: no staged tree at ${root}")
endif()

find_program(gzip_program gzip REQUIRED)

# gzip -9n: best compression, and no name or time stamp in the header, so the
# same page always packs to the same bytes.
function(gzip_in_place path)
  execute_process(COMMAND "${gzip_program}" -9nf "${path}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "DebianStaging: gzip ${path} failed: ${status}")
  endif()
endfunction()

file(GLOB pages "${root}/share/man/man*/*")
foreach(page IN LISTS pages)
  if(NOT page MATCHES "\\.gz$")
    gzip_in_place("${page}")
  endif()
endforeach()

# Debian's zsh has /usr/share/zsh/vendor-completions on its fpath, not
# /usr/share/zsh/site-functions (which is for the administrator's own).
set(zsh_site "${root}/share/zsh/site-functions")
if(EXISTS "${zsh_site}/_zqv")
  file(MAKE_DIRECTORY "${root}/share/zsh/vendor-completions")
  file(RENAME "${zsh_site}/_zqv" "${root}/share/zsh/vendor-completions/_zqv")
  file(GLOB left "${zsh_site}/*")
  if(NOT left)
    file(REMOVE_RECURSE "${zsh_site}")
  endif()
endif()

# The changelog's newest entry must name the version being packaged.
set(version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
file(STRINGS "${CPACK_ZQV_DEBIAN_DIR}/changelog" first LIMIT_COUNT 1)
if(NOT first MATCHES "^${CPACK_PACKAGE_NAME} \\(${version}\\) ")
  message(FATAL_ERROR "DebianStaging: cmake/debian/changelog begins with \"${first}\", "
                      "not with an entry for ${CPACK_PACKAGE_NAME} ${version}")
endif()

# file(COPY), not file(INSTALL): CPack stages with DESTDIR set, which
# file(INSTALL) would put in front of the path a second time.
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(COPY "${CPACK_ZQV_DEBIAN_DIR}/copyright" "${CPACK_ZQV_DEBIAN_DIR}/changelog"
     DESTINATION "${doc}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                           WORLD_READ WORLD_EXECUTE)
file(RENAME "${doc}/changelog" "${doc}/changelog.Debian")
gzip_in_place("${doc}/changelog.Debian")
