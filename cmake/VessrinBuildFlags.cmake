# VessrinBuildFlags: the warnings and the sanitizer of this build, for every
# target built from the project's own code. Each target links it PRIVATE, so
# the installed library hands none of them on to its users.

option(VESSRIN_WERROR "Treat compiler warnings as errors" OFF)
set(VESSRIN_SANITIZER "" CACHE STRING "Sanitizer build: empty, address (with undefined) or thread")
option(VESSRIN_BUILD_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

add_library(VessrinBuildFlags INTERFACE)
target_compile_options(VessrinBuildFlags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  $<$<BOOL:${VESSRIN_WERROR}>:-Werror>)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The locking rules marked in the code (Vessrin/include/Vessrin/ThreadSafety.h) are checked.
  target_compile_options(VessrinBuildFlags INTERFACE -Wthread-safety)
endif()

set(vessrin_sanitize)
if(VESSRIN_SANITIZER STREQUAL "address")
  set(vessrin_sanitize -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(VESSRIN_SANITIZER STREQUAL "thread")
  set(vessrin_sanitize -fsanitize=thread)
elseif(NOT VESSRIN_SANITIZER STREQUAL "")
  message(FATAL_ERROR "VESSRIN_SANITIZER must be empty, address or thread")
endif()
if(vessrin_sanitize)
  target_compile_options(VessrinBuildFlags INTERFACE ${vessrin_sanitize} -fno-omit-frame-pointer)
  target_link_options(VessrinBuildFlags INTERFACE ${vessrin_sanitize})
endif()

# A fuzz build instruments all the code the fuzzers reach, so that libFuzzer
# sees the coverage of the library as well as of the targets.
if(VESSRIN_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT VESSRIN_SANITIZER STREQUAL "address")
    message(FATAL_ERROR "VESSRIN_BUILD_FUZZ needs clang++ (libFuzzer) and -DVESSRIN_SANITIZER=address")
  endif()
  target_compile_options(VessrinBuildFlags INTERFACE -fsanitize=fuzzer-no-link)
endif()
