# What `cmake --install` puts in place, and the Debian package of it (make package): the four
# programs, their manual pages gzip-compressed as Debian installs them, the copyright file,
# the systemd units of the nightly run and of the weekly health check (installed, not enabled)
# and the rotation of a board's log that the nightly run starts;
# the package adds its Debian changelog and maintainer scripts. The package's dependencies are
# what dpkg-shlibdeps finds in the programs. Its checks, and those of the units, are registered
# with the tests (tests/checks.cmake).

install(TARGETS zub garno fbdump fbgen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) drops the compiler's .comment notes as well, which strip
# keeps and nothing reads.
find_program(FB_OBJCOPY objcopy)
if(FB_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(program zub garno fbdump fbgen)
        execute_process(COMMAND \"${FB_OBJCOPY}\" --remove-section=.comment
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
          RESULT_VARIABLE failed)
        if(failed)
          message(FATAL_ERROR \"objcopy of \${program} failed\")
        endif()
      endforeach()
    endif()")
endif()

# Every program has its page, docs/<program>.1. The pages are built with any of the programs, so
# whatever build made the programs (make build, make demo, make test) leaves every install rule
# something to install. Each page carries the date of the changelog's latest entry.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog.in FB_TRAILER REGEX "^ -- " LIMIT_COUNT 1)
set(FB_MONTHS Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
string(REGEX MATCH "([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9])" FB_DAY "${FB_TRAILER}")
if(NOT FB_DAY)
  message(FATAL_ERROR "packaging/changelog.in: no date in the latest entry's trailer")
endif()
list(FIND FB_MONTHS ${CMAKE_MATCH_2} FB_MONTH)
math(EXPR FB_MONTH "${FB_MONTH} + 1")
string(LENGTH "${CMAKE_MATCH_1}" FB_DAY_DIGITS)
set(FB_DAY ${CMAKE_MATCH_1})
if(FB_DAY_DIGITS EQUAL 1)
  set(FB_DAY 0${FB_DAY})
endif()
if(FB_MONTH LESS 10)
  set(FB_MONTH 0${FB_MONTH})
endif()
set(FB_RELEASE_DATE ${CMAKE_MATCH_3}-${FB_MONTH}-${FB_DAY})
set(FB_MAN_PAGES "")
foreach(page zub garno fbdump fbgen)
  set(dated ${CMAKE_BINARY_DIR}/man/${page}.1)
  set(compressed ${dated}.gz)
  # -n: no name and no time stamp inside, so the same page gives the same bytes.
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -DPAGE=${CMAKE_SOURCE_DIR}/docs/${page}.1 -DDATE=${FB_RELEASE_DATE}
            -DOUT=${dated} -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    COMMAND gzip -9 -n -c ${dated} > ${compressed}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/${page}.1 ${CMAKE_SOURCE_DIR}/packaging/changelog.in
            ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake)
  list(APPEND FB_MAN_PAGES ${compressed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${FB_MAN_PAGES})
foreach(program zub garno fbdump fbgen)
  add_dependencies(${program} man_pages)
endforeach()
install(FILES ${FB_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(FB_UNITS ${CMAKE_SOURCE_DIR}/packaging/zub@.service ${CMAKE_SOURCE_DIR}/packaging/zub@.timer
             ${CMAKE_SOURCE_DIR}/packaging/fbcheck@.service
             ${CMAKE_SOURCE_DIR}/packaging/fbcheck@.timer)
install(FILES ${FB_UNITS} DESTINATION lib/systemd/system)
# The rotation of a board's log that zub@.service runs before each run (its ExecStartPre).
set(FB_ROTATE_LOG ${CMAKE_SOURCE_DIR}/packaging/rotate-log)
install(PROGRAMS ${FB_ROTATE_LOG} DESTINATION lib/filebase)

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
  "once enabled, run zub every night in a board's directory; fbcheck@.service\n"
  "and fbcheck@.timer check the board's file base every week.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_FB_CHANGELOG_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/changelog.in)
# The rotation of each board's log is started by its zub@.service instance, through logrotate,
# which the package recommends: a board anywhere is rotated, with no rule to write per board.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS logrotate)
# The maintainer scripts do for the units what Debian's packaging helpers do for a package's
# systemd units: systemd reloaded on install and removal, the instances stopped and disabled on
# removal, what enabled them purged on purge (packaging/postinst, prerm, postrm).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst
    ${CMAKE_SOURCE_DIR}/packaging/prerm ${CMAKE_SOURCE_DIR}/packaging/postrm)
# Strict: the scripts 0755 and the other control files 0644, whatever their modes in the tree.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DebianChangelog.cmake)
# The same commit gives the same package, byte for byte, whenever and wherever it is built: cpack
# stamps every file and archive member with SOURCE_DATE_EPOCH, which is the time of the last
# commit (or, outside a git checkout, of the changelog's latest entry) unless the environment
# sets it; the archives' members come in a fixed order, and the binaries hold no build path
# (cmake/Hardening.cmake).
set(FB_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(FB_SOURCE_DATE_EPOCH STREQUAL "")
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE FB_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR FB_SOURCE_DATE_EPOCH STREQUAL "")
    # The changelog's date at midnight, UTC.
    execute_process(COMMAND date -u -d ${FB_RELEASE_DATE} +%s
                    OUTPUT_VARIABLE FB_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "if(\"\$ENV{SOURCE_DATE_EPOCH}\" STREQUAL \"\")\n"
     "  set(ENV{SOURCE_DATE_EPOCH} ${FB_SOURCE_DATE_EPOCH})\n"
     "endif()\n")
include(CPack)
