# The checks that are shell scripts beside the tests: the Debian package built, listed, judged by
# lintian, unpacked into a scratch root and run from there (package_check.sh); the units checked
# and rated by systemd-analyze (units_check.sh); the calls of real runs against the unit's
# system-call filter (syscalls_check.sh). They need no GoogleTest, so the top-level CMakeLists.txt
# includes this file, after cmake/Package.cmake (FB_UNITS), wherever BUILD_TESTING is on: the
# tests are registered in the top-level directory, whether tests/ is processed or not.

# The package is built from the plain build only: one made of sanitizer builds is no product.
if(FB_SANITIZE STREQUAL "")
  add_test(NAME package COMMAND bash ${CMAKE_SOURCE_DIR}/tests/package_check.sh
                                ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND})
  set_tests_properties(package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  # The calls of the plain programs: a sanitizer's runtime makes calls of its own.
  add_test(NAME systemd_syscalls
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/syscalls_check.sh $<TARGET_FILE:zub>
                   $<TARGET_FILE:garno> $<TARGET_FILE:fbgen> $<TARGET_FILE:fbdump>)
  set_tests_properties(systemd_syscalls PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
add_test(NAME systemd_units
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/units_check.sh $<TARGET_FILE_DIR:zub>
                 ${CMAKE_BINARY_DIR}/man ${FB_UNITS})
set_tests_properties(systemd_units PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

# The manual pages render without a warning and without words run together (manpages_check.sh).
file(GLOB FB_MANUAL_PAGES ${CMAKE_SOURCE_DIR}/docs/*.1)
add_test(NAME manual_pages COMMAND bash ${CMAKE_SOURCE_DIR}/tests/manpages_check.sh
                                   ${FB_MANUAL_PAGES})
set_tests_properties(manual_pages PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
