#!/usr/bin/env bash
# Builds and runs every test: a release build with g++, a build with clang++,
# then the tests again under AddressSanitizer with UndefinedBehaviorSanitizer
# and under ThreadSanitizer, each in its own build folder. Any failure or
# sanitizer report fails the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

build_and_test() {
  local dir=$1; shift
  echo "=== $dir"
  cmake -S . -B "build/$dir" -G Ninja -DVESSRIN_WERROR=ON "$@"
  cmake --build "build/$dir" -j "$jobs"
  ctest --test-dir "build/$dir" --output-on-failure -j "$jobs"
}

build_and_test gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
build_and_test clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
build_and_test asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DVESSRIN_SANITIZER=address
build_and_test tsan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESSRIN_SANITIZER=thread
echo "=== every build passed"
