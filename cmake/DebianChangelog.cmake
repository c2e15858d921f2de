# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the package's files are staged: writes the Debian
# changelog, packaging/changelog.in with the package's maintainer in every entry's trailer, as
# usr/share/doc/<package>/changelog.gz, compressed as Debian does it, and gives every staged file
# its mode. The changelog is made here rather than when the build is configured, so the trailer
# always names the Maintainer the package is built with.

if(CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(FB_MAINTAINER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
else()
  set(FB_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
endif()
set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME}")
configure_file("${CPACK_FB_CHANGELOG_TEMPLATE}" "${doc}/changelog" @ONLY)
# -n: no name and no time stamp inside, so the same changelog gives the same bytes.
execute_process(COMMAND gzip -9 -n -f "${doc}/changelog" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip of ${doc}/changelog failed")
endif()

# The modes Debian expects, whatever the umask of the checkout, the build and cpack: 0755 for
# directories, programs and the helper in lib/filebase, 0644 for every other file. The install
# gives its files their modes, but makes its directories, and this script its files, with the
# umask's.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(programs "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/bin")
set(helpers "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/lib/filebase")
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${root}/*")
foreach(path IN LISTS staged)
  if(IS_SYMLINK "${path}")
    continue()
  endif()
  get_filename_component(parent "${path}" DIRECTORY)
  if(IS_DIRECTORY "${path}" OR parent STREQUAL programs OR parent STREQUAL helpers)
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
