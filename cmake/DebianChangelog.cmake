# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the package's files are staged: puts the logrotate
# rule of the nightly run's log in /etc, and writes the Debian changelog, packaging/changelog.in with the package's maintainer in every entry's trailer, as
# usr/share/doc/<package>/changelog.gz, compressed as Debian does it. Made here rather than when
# the build is configured, so the trailer always names the Maintainer the package is built with.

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

file(MAKE_DIRECTORY "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc/logrotate.d")
file(COPY_FILE "${CPACK_FB_LOGROTATE}" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/etc/logrotate.d/zub")
