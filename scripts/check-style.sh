#!/usr/bin/env bash
# Checks that every tracked C++ file is formatted as .clang-format says, and
# that clang-tidy finds nothing in the library's sources with the checks of
# .clang-tidy, using the compile commands of the g++ build (build/gcc, which
# is configured first, from the preset gcc, when it is missing). Fix formatting with
#   clang-format -i $(git ls-files '*.cpp' '*.h' '*.inc')
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VESSRIN_STYLE_BUILD:-build/gcc}
status=0

mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.inc')
echo "=== clang-format (${#sources[@]} files)"
clang-format --version
if ! clang-format --dry-run -Werror "${sources[@]}"; then
    echo "clang-format: the files above are not formatted" >&2
    status=1
fi

if [ ! -f "$build/compile_commands.json" ]; then
    cmake --preset gcc -B "$build"
fi
# The library's own units; its headers and .inc files come in through them.
mapfile -t units < <(git ls-files 'Vessrin/*.cpp' 'Win32Emulation/*.cpp')
echo "=== clang-tidy (${#units[@]} units of the library)"
clang-tidy --version | grep -i version
# Its counts of warnings generated and suppressed go to a log; findings and
# errors come out here.
tidy_log=$build/clang-tidy.log
if ! printf '%s\n' "${units[@]}" | xargs -P "${VESSRIN_JOBS:-$(nproc)}" -n 1 clang-tidy -p "$build" --quiet 2>"$tidy_log"; then
    grep -v -E '^([0-9]+ warnings? generated\.|Suppressed [0-9]+ warnings|Use -header-filter|Use -system-headers)' "$tidy_log" >&2 || true
    echo "clang-tidy: findings above (all of its output: $tidy_log)" >&2
    status=1
fi

[ "$status" -eq 0 ] && echo "=== style clean"
exit "$status"
