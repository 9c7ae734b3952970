# Sanitizer and fuzzing builds (see CMakePresets.json for the ready-made ones).
#
# CORVAMOTE_SANITIZE  "address" builds everything with AddressSanitizer and
#                     UndefinedBehaviorSanitizer, "thread" with ThreadSanitizer.
#                     Every finding stops the program, so a test that meets one fails.
# CORVAMOTE_FUZZ      builds the libFuzzer targets of fuzz/ (clang only); the
#                     project's code is instrumented for coverage as well.
set(CORVAMOTE_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address (with undefined) or thread")
set_property(CACHE CORVAMOTE_SANITIZE PROPERTY STRINGS "" address thread)
option(CORVAMOTE_FUZZ "Build the fuzz targets (needs clang)" OFF)

set(corvamote_sanitizer_flags)
if(CORVAMOTE_SANITIZE STREQUAL "address")
  list(APPEND corvamote_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(CORVAMOTE_SANITIZE STREQUAL "thread")
  list(APPEND corvamote_sanitizer_flags -fsanitize=thread)
elseif(NOT CORVAMOTE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "CORVAMOTE_SANITIZE must be empty, address or thread, not ${CORVAMOTE_SANITIZE}")
endif()

if(CORVAMOTE_FUZZ)
  if(NOT CORVAMOTE_TESTS)
    message(FATAL_ERROR "The fuzz targets use the tests' support code: configure with CORVAMOTE_TESTS=ON")
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang's libFuzzer: configure with CMAKE_CXX_COMPILER=clang++")
  endif()
  if(CORVAMOTE_SANITIZE STREQUAL "thread")
    message(FATAL_ERROR "The fuzz targets are built with CORVAMOTE_SANITIZE=address")
  endif()
  # Coverage for the fuzzer everywhere; only the fuzz targets link its main.
  list(APPEND corvamote_sanitizer_flags -fsanitize=fuzzer-no-link)
endif()

if(corvamote_sanitizer_flags)
  # Readable stacks in the reports.
  list(APPEND corvamote_sanitizer_flags -fno-omit-frame-pointer)
  add_compile_options(${corvamote_sanitizer_flags})
  add_link_options(${corvamote_sanitizer_flags})
endif()
