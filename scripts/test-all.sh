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

# The libFuzzer targets, each run for a bounded time from its committed seed
# corpus (copied, so that what a run adds stays in build/). Any crash, leak,
# sanitizer report or property failure stops the run; the input that caused
# it is left in build/fuzz/findings/.
fuzz_seconds=${VESSRIN_FUZZ_SECONDS:-30}
echo "=== fuzz (${fuzz_seconds} s per target)"
cmake -S . -B build/fuzz -G Ninja -DVESSRIN_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESSRIN_BUILD_TESTS=OFF -DVESSRIN_BUILD_FUZZ=ON
fuzz_targets=$(for seeds in fuzz/corpus/*/; do echo "fuzz_$(basename "$seeds")"; done)
# shellcheck disable=SC2086  # one word per target
cmake --build build/fuzz -j "$jobs" --target $fuzz_targets
mkdir -p build/fuzz/findings
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  work="build/fuzz/corpus/$target"
  mkdir -p "$work"
  cp "$seeds"* "$work/"
  dict=()
  [[ -f "fuzz/$target.dict" ]] && dict=(-dict="fuzz/$target.dict")
  echo "--- fuzz_$target"
  "build/fuzz/fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$target-" "${dict[@]}" "$work"
done

# Install, consumer project, .deb, manual page and Windows zip, from build/gcc.
bash scripts/test-packaging.sh
echo "=== every build passed"
