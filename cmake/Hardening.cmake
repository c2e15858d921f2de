# The hardening of a distribution's build: the compile and link flags that dpkg-buildflags gives
# (with every hardening feature on unless DEB_BUILD_MAINT_OPTIONS says otherwise), and the same
# defaults on a machine without it: stack protector, _FORTIFY_SOURCE, read-only relocations
# bound at start (relro, BIND_NOW), position-independent executables, stack clash and
# control-flow protection, and the source directory
# mapped to "." in what the compiler records, so that the binaries hold no build path. The
# optimisation and debug levels stay the build type's. Not for sanitizer builds, whose runtimes
# do their own checking.
find_program(FB_DPKG_BUILDFLAGS dpkg-buildflags)
if(FB_DPKG_BUILDFLAGS)
  set(options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
  if(options STREQUAL "")
    set(options "hardening=+all")
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${options} ${FB_DPKG_BUILDFLAGS}
              --get ${kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE FB_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE)
  endforeach()
  # -O2 and -g: the build type chooses these.
  string(REGEX REPLACE "(^| )-(O[0-9s]?|g)( |$)" " " FB_CXXFLAGS " ${FB_CXXFLAGS} ")
  string(REGEX REPLACE "(^| )-(O[0-9s]?|g)( |$)" " " FB_CXXFLAGS "${FB_CXXFLAGS}")
else()
  set(FB_CPPFLAGS "-D_FORTIFY_SOURCE=2")
  set(FB_CXXFLAGS "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -fstack-protector-strong")
  set(FB_LDFLAGS "-Wl,-z,relro -Wl,-z,now")
endif()
# What newer distributions add as well, where the compiler knows it and the flags lack it: stack
# clash protection and control-flow protection (indirect branches and returns checked).
include(CheckCXXCompilerFlag)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "FB_HAS${flag}" known)
  if(NOT FB_CXXFLAGS MATCHES "${flag}")
    check_cxx_compiler_flag(${flag} ${known})
    if(${known})
      string(APPEND FB_CXXFLAGS " ${flag}")
    endif()
  endif()
endforeach()
# _FORTIFY_SOURCE needs the optimiser: a Debug build goes without it.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  string(REGEX REPLACE "-D_FORTIFY_SOURCE=[0-9]" "" FB_CPPFLAGS "${FB_CPPFLAGS}")
endif()
string(STRIP "${FB_CPPFLAGS} ${FB_CXXFLAGS} ${CMAKE_CXX_FLAGS}" CMAKE_CXX_FLAGS)
string(STRIP "${FB_LDFLAGS} ${CMAKE_EXE_LINKER_FLAGS}" CMAKE_EXE_LINKER_FLAGS)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
