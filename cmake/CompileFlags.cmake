# What the main build (CMakeLists.txt) and the fuzz targets (fuzz/CMakeLists.txt) agree on: the
# language, the warnings, where the programs land, and how common/support/about.cpp is told the version
# that --version prints. Each build adds its own on top: the main build -Werror (FB_WERROR) and
# the hardening or a sanitizer, the fuzz build libFuzzer with AddressSanitizer and UBSan.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

add_compile_options(-Wall -Wextra -Wpedantic -Wformat=2 -Wformat-nonliteral)

# Compiles `source` (common/support/about.cpp) with `version` as the version that --version prints.
function(fb_set_version source version)
  set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS FB_VERSION="${version}")
endfunction()
