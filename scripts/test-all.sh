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

build_and_test gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESSRIN_BUILD_BENCH=ON
build_and_test clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
build_and_test asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DVESSRIN_SANITIZER=address
build_and_test tsan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESSRIN_SANITIZER=thread

# The Windows program for real Windows: cross-built with MinGW-w64 (statically
# linked vessrin.exe alone), then the program's end-to-end tests of build/gcc
# run against it under Wine, headless, in a fresh Wine prefix, its results
# compared with the Linux demo client's among them. A Wine that
# cannot start is reported and skipped (VESSRIN_REQUIRE_WINE=1 makes it fail);
# a test that fails under a working Wine fails the run.
echo "=== mingw"
cmake -S . -B build/mingw -G Ninja -DVESSRIN_WERROR=ON -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release
cmake --build build/mingw -j "$jobs"
echo "=== wine"
if ! command -v wine >/dev/null; then
  echo "wine is not installed: vessrin.exe built, not run"
  [[ "${VESSRIN_REQUIRE_WINE:-0}" == 1 ]] && exit 1
else
  wine_prefix=$(mktemp -d "${TMPDIR:-/tmp}/vessrin-wine.XXXXXX")
  stop_wine() {
    WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null || true
    rm -rf "$wine_prefix"
  }
  trap stop_wine EXIT
  if WINEDEBUG=-all WINEPREFIX=$wine_prefix timeout 600 wineboot --init >build/mingw/wineboot.log 2>&1; then
    WINEDEBUG=-all WINEPREFIX=$wine_prefix \
      VESSRIN_PROGRAM=$PWD/build/mingw/VessrinWindows/vessrin.exe VESSRIN_PROGRAM_RUNNER=$(command -v wine) \
      VESSRIN_PROGRAM_LINE_END=$'\r\n' VESSRIN_CLIENT=$PWD/build/gcc/VessrinClient/VessrinClient \
      build/gcc/tests/WindowsProgramTest
  else
    echo "Wine cannot start here (wineboot failed; build/mingw/wineboot.log):"
    cat build/mingw/wineboot.log
    [[ "${VESSRIN_REQUIRE_WINE:-0}" == 1 ]] && exit 1
  fi
  stop_wine
  trap - EXIT
fi

# The libFuzzer targets, each run for a bounded time from its committed seed
# corpus (copied, so that what a run adds stays in build/). Any crash, leak,
# sanitizer report or property failure stops the run; the input that caused
# it is left in build/fuzz/findings/.
fuzz_seconds=${VESSRIN_FUZZ_SECONDS:-30}
echo "=== fuzz (${fuzz_seconds} s per target)"
cmake -S . -B build/fuzz -G Ninja -DVESSRIN_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESSRIN_SANITIZER=address -DVESSRIN_BUILD_TESTS=OFF -DVESSRIN_BUILD_FUZZ=ON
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

# Formatting and clang-tidy, over build/gcc's compile commands.
bash scripts/check-style.sh
echo "=== every build passed"
