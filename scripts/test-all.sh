#!/usr/bin/env bash
# Builds and runs every test, one stage after another, each in its own build
# folder: the tests built with g++, with clang++, under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer; the Windows program
# cross-built with MinGW-w64 and its tests under Wine; the fuzz targets for a
# bounded time; packaging; formatting and clang-tidy. Any failure or sanitizer
# report fails the whole run.
#
# It first checks that every tool and library is there. Each stage writes
# its output to build/logs/STAGE.log and prints one line: its result, its
# time and its test counts; a failed stage also prints the part of its log
# that shows why. The run ends with a table and the line "N passed, N failed".
# VESSRIN_JOBS sets the parallel jobs (default: the number of cores);
# VESSRIN_STAGES='gcc style' runs only the stages it names, each building
# what it needs. Skipped tests are listed with their reasons in the stage's
# log and after the table.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source scripts/locale.sh

mapfile -t missing < <(packages_missing test)
if ((${#missing[@]} > 0)); then
  mapfile -t lacking < <(printf '%s\n' "${missing[@]}" | cut -d' ' -f1)
  echo "test-all: missing (the command or file, then the Debian package that brings it):" >&2
  printf '%s\n' "${missing[@]}" | awk '{ printf "  %-68s %s\n", $2, $1 }' >&2
  echo "Install them all with:" >&2
  echo "  $(packages_install_command "${lacking[@]}")" >&2
  echo "or: bash scripts/packages.sh install test" >&2
  exit 1
fi

# Every stage runs in one locale, whatever the caller's: Wine reads the names
# of Linux files in its locale's character set, as 7-bit ASCII without one.
locale_use C.UTF-8

jobs=${VESSRIN_JOBS:-$(nproc)}
export VESSRIN_JOBS=$jobs
logs=$PWD/build/logs
mkdir -p "$logs"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# A stage that cannot run here says why and ends with this status.
skipped_status=77
skip() {
  echo "SKIPPED: $*"
  exit "$skipped_status"
}

# --- the stages; each runs with errexit in a subshell, its output in its log

# Every build is a preset of CMakePresets.json, in build/PRESET; further
# arguments go to the build (--target NAME...).
build_preset() {
  cmake --preset "$1"
  cmake --build --preset "$1" -j "$jobs" "${@:2}"
}

# Builds one preset and runs its CTest tests, one a GoogleTest case; CTest
# writes their results (counted in the stage's line) beside them.
build_and_test() {
  rm -f "build/$1/ctest-results.xml"
  build_preset "$1"
  ctest --preset "$1" -j "$jobs" --output-junit "$PWD/build/$1/ctest-results.xml"
}

stage_gcc() { build_and_test gcc; }
stage_clang() { build_and_test clang; }
stage_asan() { build_and_test asan; }
stage_tsan() { build_and_test tsan; }

# The Windows program for real Windows: statically linked vessrin.exe alone.
stage_mingw() { build_preset mingw; }

# The program's end-to-end tests of build/gcc against vessrin.exe under Wine,
# headless, in a fresh Wine prefix, its results compared with the Linux demo
# client's among them, and with another Windows program beside it
# (win32-helper.exe) that holds and moves files and lists as the find
# functions list. A Wine that cannot start is reported and skipped
# (VESSRIN_REQUIRE_WINE=1 makes it fail); a test that fails under a working
# Wine fails the run. Wine starts each program through its preloader
# (scripts/packages): without it a run now and then ends with status 1
# before the program starts. What it runs is built here too (nothing to do
# after the gcc and mingw stages), so that the stage also runs alone.
stage_wine() {
  build_preset mingw
  build_preset gcc --target WindowsProgramTest VessrinClient
  # The tests that set Wine's code page themselves: 1252 and 932.
  locale_make en_US.UTF-8 ja_JP.UTF-8
  # Not local: the trap that removes it runs when the stage's shell exits.
  wine_prefix=$(mktemp -d "${TMPDIR:-/tmp}/vessrin-wine.XXXXXX")
  stop_wine() {
    WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null || true
    rm -rf "$wine_prefix"
  }
  trap stop_wine EXIT
  # One wineserver for the whole stage, until stop_wine: Debian's ends as
  # soon as its last program does (-p0), and a run that starts while it
  # closes fails before the program starts ("wine client error:0: recvmsg:
  # Connection reset by peer", status 1). The tests see their searches alone.
  if ! { WINEPREFIX=$wine_prefix wineserver -p &&
    WINEDEBUG=-all WINEPREFIX=$wine_prefix timeout 600 wineboot --init; } >build/mingw/wineboot.log 2>&1; then
    echo "wineboot failed (build/mingw/wineboot.log):"
    cat build/mingw/wineboot.log
    [[ ${VESSRIN_REQUIRE_WINE:-0} == 1 ]] && exit 1
    skip "Wine cannot start here"
  fi
  WINEDEBUG=-all WINEPREFIX=$wine_prefix \
    VESSRIN_PROGRAM=$PWD/build/mingw/VessrinWindows/vessrin.exe VESSRIN_PROGRAM_RUNNER=$(command -v wine) \
    VESSRIN_WIN32_HELPER=$PWD/build/mingw/VessrinWindows/win32-helper.exe \
    VESSRIN_PROGRAM_LINE_END=$'\r\n' VESSRIN_CLIENT=$PWD/build/gcc/VessrinClient/VessrinClient \
    build/gcc/tests/WindowsProgramTest
}

# The libFuzzer targets, each run for a bounded time from its committed seed
# corpus (copied, so that what a run adds stays in build/), its progress in
# build/fuzz/TARGET.log. Any crash, leak, sanitizer report or property
# failure stops the run; the input that caused it is left in build/fuzz/findings/.
fuzz_seconds=${VESSRIN_FUZZ_SECONDS:-30}
stage_fuzz() {
  local seeds target work log dict runs total=0 count=0
  build_preset fuzz
  mkdir -p build/fuzz/findings
  for seeds in fuzz/corpus/*/; do
    target=$(basename "$seeds")
    work=build/fuzz/corpus/$target
    log=build/fuzz/$target.log
    mkdir -p "$work"
    cp "$seeds"* "$work/"
    dict=()
    [[ -f fuzz/$target.dict ]] && dict=(-dict="fuzz/$target.dict")
    if ! "build/fuzz/fuzz/fuzz_$target" -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$target-" "${dict[@]}" "$work" >"$log" 2>&1; then
      echo "fuzz_$target failed ($log):"
      tail -n 60 "$log"
      exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$target: ${runs:-?} runs in $fuzz_seconds s ($log)"
    total=$((total + ${runs:-0}))
    count=$((count + 1))
  done
  echo "COUNTS: $count targets, $total runs"
}

# Install, consumer project, .deb, manual page and Windows zip, from build/gcc
# (built here when the stage runs alone).
stage_packaging() {
  build_preset gcc
  bash scripts/test-packaging.sh
}

# Formatting and clang-tidy, over build/gcc's compile commands.
stage_style() {
  bash scripts/check-style.sh
  echo "COUNTS: $(git ls-files '*.cpp' '*.h' '*.inc' | wc -l) files formatted, $(git ls-files 'Vessrin/*.cpp' 'Win32Emulation/*.cpp' | wc -l) units clean"
}

# --- running them

# The test counts of a finished stage, from its log and its CTest results
# (each test named Program.Suite.Case).
stage_counts() {
  local name=$1 log=$2 line results=build/$1/ctest-results.xml
  line=$(sed -n 's/^COUNTS: //p' "$log" | tail -n 1)
  if [[ -z $line && -f $results ]]; then
    line=$(awk '
      /^[ \t]*(tests|failures|skipped)="[0-9]+"/ { split($1, kv, "\""); count[substr(kv[1], 1, length(kv[1]) - 1)] = kv[2] }
      /<testcase name="/ { split($2, kv, "\""); split(kv[2], parts, "."); programs[parts[1]] = 1 }
      END { n = 0; for (p in programs) n++
            if (n) printf "%d programs, %d tests, %d failed, %d skipped", n, count["tests"], count["failures"], count["skipped"] }' "$results")
  fi
  [[ -z $line ]] && line=$(awk '
    /^\[==========\] [0-9]+ tests? from .* ran/ { ran = $2 }
    /^\[  FAILED  \] [0-9]+ tests?, listed below/ { failed = $4 }
    /^\[  SKIPPED \] [0-9]+ tests?, listed below/ { skipped = $4 }
    END { if (ran != "") printf "%d tests, %d failed, %d skipped", ran, failed, skipped }' "$log")
  [[ -z $line ]] && line=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\2 tests, \1 failed/p' "$log")
  echo "$line"
}

# The skipped tests of a finished stage, one "NAME: REASON" a line, from the
# GoogleTest output in its CTest results, or else in its log (a stage that
# runs a test program itself).
stage_skips() {
  local results=build/$1/ctest-results.xml log=$2
  [[ -f $results ]] || results=$log
  awk '
    function unescape(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
      gsub(/&amp;/, "\\&", s)
      return s
    }
    /<testcase name="/ { match($0, /name="[^"]*"/); program_test = substr($0, RSTART + 6, RLENGTH - 7) }
    /^\[ RUN      \] / { test = program_test != "" ? program_test : $NF; skipping = 0; reason = "" }
    /: Skipped$/ { skipping = 1; next }
    /^\[  SKIPPED \] / && skipping { print test ": " (reason != "" ? reason : "(no reason given)"); skipping = 0 }
    skipping && NF { reason = reason (reason != "" ? " " : "") unescape($0) }' "$results"
}

# Prints the part of a failed stage's log that says why: the output of the
# failed tests, else the first error and what follows it, else the log's end.
show_failure() {
  local log=$1 first
  echo "---- $log (the part that shows the failure) ----"
  if grep -q '^The following tests FAILED:' "$log"; then
    awk '
      /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { show = ($0 ~ /\*\*\*|Failed|Not Run/); lines = 0 }
      /^ *Start +[0-9]+: / { next }
      /^The following tests FAILED:/ { show = 1; lines = -1000 }
      show && lines++ < 80 { print }' "$log"
  elif first=$(grep -n -m 1 -E 'FAILED:|CMake Error|error:|==[0-9]+==ERROR|WARNING: ThreadSanitizer|runtime error:|SUMMARY: |\[  FAILED  \]|^packaging: |not formatted|findings above' "$log"); then
    tail -n "+$(( ${first%%:*} > 5 ? ${first%%:*} - 5 : 1 ))" "$log" | head -n 80
  else
    tail -n 40 "$log"
  fi
  echo "---- end of $log ----"
}

names=() results=() times=() counts=() skips=()
failed_stages=" "

# run_stage NAME [NEEDS...]: runs stage_NAME unless a stage it needs failed.
run_stage() {
  local name=$1 need status start elapsed result count="" skipped log=$logs/$1.log
  shift
  printf '%-10s ' "$name"
  if [[ -n ${VESSRIN_STAGES:-} && " $VESSRIN_STAGES " != *" $name "* ]]; then
    result="skipped (not in VESSRIN_STAGES)"
    echo "$result"
    names+=("$name") results+=("$result") times+=("-") counts+=("")
    return
  fi
  for need in "$@"; do
    if [[ $failed_stages == *" $need "* ]]; then
      result="skipped ($need failed)"
      echo "$result"
      names+=("$name") results+=("$result") times+=("-") counts+=("")
      return
    fi
  done
  start=$(date +%s)
  set +e
  ( set -e; "stage_$name" ) </dev/null >"$log" 2>&1
  status=$?
  set -e
  elapsed=$(( $(date +%s) - start ))
  elapsed=$(printf '%dm%02ds' $((elapsed / 60)) $((elapsed % 60)))
  case $status in
    0) result=passed ;;
    "$skipped_status") result="skipped ($(sed -n 's/^SKIPPED: //p' "$log" | tail -n 1))" ;;
    *) result=failed; failed_stages+="$name " ;;
  esac
  count=$(stage_counts "$name" "$log")
  mapfile -t skipped < <(stage_skips "$name" "$log")
  skipped=("${skipped[@]//"$PWD/"/}")
  if ((${#skipped[@]} > 0)); then
    printf 'SKIPPED TESTS, with the reason:\n' >>"$log"
    printf '  %s\n' "${skipped[@]}" >>"$log"
    skips+=("${skipped[@]/#/$name$'\t'}")
  fi
  printf '%s  %s  %s  %s\n' "$result" "$elapsed" "${count:--}" "(build/logs/$name.log)"
  [[ $result == failed ]] && show_failure "$log"
  names+=("$name") results+=("$result") times+=("$elapsed") counts+=("$count")
}

echo "test-all: $jobs jobs, logs in build/logs/"
run_stage gcc
run_stage clang
run_stage asan
run_stage tsan
run_stage mingw
run_stage wine gcc mingw
run_stage fuzz
run_stage packaging gcc
run_stage style

passed=0 failed=0
echo
printf '%-10s  %-32s  %-7s  %s\n' stage result time tests
for i in "${!names[@]}"; do
  printf '%-10s  %-32s  %-7s  %s\n' "${names[i]}" "${results[i]}" "${times[i]}" "${counts[i]}"
  case ${results[i]} in
    passed) passed=$((passed + 1)) ;;
    failed) failed=$((failed + 1)) ;;
  esac
done
if ((${#skips[@]} > 0)); then
  echo
  echo "skipped tests, with the reason (and the stages):"
  printf '%s\n' "${skips[@]}" | awk -F '\t' '
    !($2 in stages) { order[n++] = $2 }
    { stages[$2] = stages[$2] (stages[$2] != "" ? " " : "") $1 }
    END { for (i = 0; i < n; i++) printf "  %s  (%s)\n", order[i], stages[order[i]] }'
fi
echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
