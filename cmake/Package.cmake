# What `cmake --install` puts in place, and the Debian package of it (make package): the four
# programs, their manual pages gzip-compressed as Debian installs them, the copyright file and
# the systemd units of the nightly run (installed, not enabled); the package adds its Debian
# changelog. The package's dependencies are what dpkg-shlibdeps finds in the programs. Tests:
# the package built, listed, judged by lintian, unpacked into a scratch root and run from there;
# the units checked and rated by systemd-analyze; the calls of real runs against the unit's
# system-call filter.

install(TARGETS zub garno fbdump fbgen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Every program has its page, docs/<program>.1. The pages are built with any of the programs, so
# whatever build made the programs (make build, make demo, make test) leaves every install rule
# something to install.
set(FB_MAN_PAGES "")
foreach(page zub garno fbdump fbgen)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  # -n: no name and no time stamp inside, so the same page gives the same bytes.
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${CMAKE_SOURCE_DIR}/docs/${page}.1 > ${compressed}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/${page}.1)
  list(APPEND FB_MAN_PAGES ${compressed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${FB_MAN_PAGES})
foreach(program zub garno fbdump fbgen)
  add_dependencies(${program} man_pages)
endforeach()
install(FILES ${FB_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(FB_UNITS ${CMAKE_SOURCE_DIR}/packaging/zub@.service ${CMAKE_SOURCE_DIR}/packaging/zub@.timer)
install(FILES ${FB_UNITS} DESTINATION lib/systemd/system)

set(CPACK_PACKAGE_NAME filebase)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})

# The placeholder is no address anyone reads: lintian calls it bogus-mail-host. A package that
# goes out is built with -DFB_PACKAGE_CONTACT="Name <address>".
set(FB_PACKAGE_CONTACT "filebase developers <filebase@localhost>"
    CACHE STRING "Maintainer of the Debian package, also named in its changelog")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${FB_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bulletin-board file-base tools: zub and garno")
# Lines of at most 79 bytes: dpkg puts a blank before each.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "zub, the duplicate checker, rebuilds a board's global file index without\n"
  "its faulty entries, writes the request index with one entry per file name,\n"
  "reports duplicates and keeps a run log. garno makes the limited records of\n"
  "one files.dat limit-free. fbdump prints the board's files as tables; fbgen\n"
  "writes a synthetic file base. The systemd units zub@.service and zub@.timer,\n"
  "once enabled, run zub every night in a board's directory.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_FB_CHANGELOG_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/changelog.in)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DebianChangelog.cmake)
include(CPack)

if(BUILD_TESTING)
  # The package is built from the plain build only: one made of sanitizer builds is no product.
  if(FB_SANITIZE STREQUAL "")
    add_test(NAME package COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package_check.sh
                                  ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND})
    set_tests_properties(package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
    # The calls of the plain programs: a sanitizer's runtime makes calls of its own.
    add_test(NAME systemd_syscalls
             COMMAND bash ${CMAKE_SOURCE_DIR}/tests/syscalls_check.sh $<TARGET_FILE:zub>
                     $<TARGET_FILE:garno> $<TARGET_FILE:fbgen>)
    set_tests_properties(systemd_syscalls PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  endif()
  add_test(NAME systemd_units
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/units_check.sh $<TARGET_FILE:zub>
                   ${CMAKE_BINARY_DIR}/man/zub.1.gz ${FB_UNITS})
  set_tests_properties(systemd_units PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
