# Instrumented builds, each in its own build directory:
#   -DCORVANE_SANITIZE=address   AddressSanitizer with UndefinedBehaviorSanitizer
#   -DCORVANE_SANITIZE=thread    ThreadSanitizer
#   -DCORVANE_FUZZ=ON            libFuzzer targets of fuzz/ (clang only), with address and undefined
# Every finding stops the program (no recovery), so a test that trips one fails.
set(CORVANE_SANITIZE "" CACHE STRING "Sanitizer of this build: address (with undefined), thread, or empty")
option(CORVANE_FUZZ "Build the libFuzzer targets of fuzz/ instead of the studio and its tests" OFF)

# Instrumented code is compiled at -O1 with line tables only (after the build type's flags, so
# these win): about a third of the compile time of -O2 -g, and every report still names file:line.
if(CORVANE_FUZZ OR NOT CORVANE_SANITIZE STREQUAL "")
  add_compile_options(-O1 -g1)
  # GCC's flow analysis misfires on libstdc++'s <regex> in instrumented code at -O1.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

if(CORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "CORVANE_FUZZ needs clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++-19")
  endif()
  if(NOT CORVANE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "CORVANE_FUZZ brings its own sanitizers; leave CORVANE_SANITIZE empty")
  endif()
  # The library is only instrumented here; each fuzz target links libFuzzer's main itself.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(CORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(CORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT CORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "CORVANE_SANITIZE must be address, thread or empty, not '${CORVANE_SANITIZE}'")
endif()
