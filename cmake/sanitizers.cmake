# TAMBREL_SANITIZE: a comma-separated list of GCC/Clang sanitizers (address, undefined, leak)
# compiled and linked into every target of the tree, e.g.
#   cmake -S . -B build/sanitize -G Ninja -DTAMBREL_SANITIZE=address,undefined
# Empty (the default) builds without them.
#
# The flags go on everything: static libraries, tambrel_app, every test program and the native
# library the app loads with dlopen. ASan has to be in the main executable for that load to work
# (its runtime must come first in the process), which holds because each executable links with
# the same flags; the shared libraries take the runtime from it.
#
# Undefined behaviour stops the program (-fno-sanitize-recover) so that a test cannot pass with a
# report printed in its log. Run with the suppression files of scripts/sanitizer-suppressions/,
# as scripts/test does.
set(TAMBREL_SANITIZE "" CACHE STRING
  "Sanitizers to build with, comma-separated (address,undefined,leak); empty for none")

if(TAMBREL_SANITIZE)
  string(REPLACE "," ";" _tambrel_sanitizers "${TAMBREL_SANITIZE}")
  foreach(_s IN LISTS _tambrel_sanitizers)
    if(NOT _s MATCHES "^(address|undefined|leak)$")
      message(FATAL_ERROR
        "TAMBREL_SANITIZE: unknown or unsupported sanitizer '${_s}' (use address, undefined, leak)")
    endif()
  endforeach()
  if("address" IN_LIST _tambrel_sanitizers AND "leak" IN_LIST _tambrel_sanitizers)
    # ASan already carries LeakSanitizer; naming both links two runtimes.
    list(REMOVE_ITEM _tambrel_sanitizers leak)
  endif()
  list(JOIN _tambrel_sanitizers "," _tambrel_sanitize_joined)

  set(_tambrel_sanitize_flags -fsanitize=${_tambrel_sanitize_joined} -fno-omit-frame-pointer)
  if("undefined" IN_LIST _tambrel_sanitizers)
    list(APPEND _tambrel_sanitize_flags -fno-sanitize-recover=undefined)
  endif()

  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "${_tambrel_sanitize_flags}")
  list(JOIN CMAKE_REQUIRED_FLAGS " " CMAKE_REQUIRED_FLAGS)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${_tambrel_sanitize_flags})
  # One cached answer per set of sanitizers, so a changed TAMBREL_SANITIZE is checked again.
  string(MAKE_C_IDENTIFIER "TAMBREL_SANITIZE_LINKS_${_tambrel_sanitize_joined}" _tambrel_check)
  check_cxx_source_compiles("int main() { return 0; }" ${_tambrel_check})
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT ${_tambrel_check})
    message(FATAL_ERROR "TAMBREL_SANITIZE=${TAMBREL_SANITIZE}: the compiler cannot build and link "
      "with ${_tambrel_sanitize_flags} (is libasan/libubsan installed?)")
  endif()

  add_compile_options(${_tambrel_sanitize_flags})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # The instrumentation defeats GCC's flow analysis: it reports "may be used uninitialized"
    # inside Boost.Beast and std::optional where the plain build sees none. The plain build
    # keeps the warning (and -Werror on it); here it would only stop the build.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(${_tambrel_sanitize_flags})
  list(JOIN _tambrel_sanitize_flags " " _tambrel_shown)
  message(STATUS "Sanitizers: ${_tambrel_shown}")
endif()
