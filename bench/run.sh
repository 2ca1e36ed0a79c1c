#!/usr/bin/env bash
# Compares Vessrin with ripgrep, GNU grep and ugrep on three corpora, prints
# one table (wall time, CPU time, peak memory, ratios and targets) and draws
# the median times as a bar chart, chart.svg beside the figures. Each tool
# runs on as many cores as threads, the first of those the caller allows. The
# Linux tree is also searched on two cores and, when run as root, with the
# page cache dropped before each run: the whole machine's, every other
# program's files too.
#
#   bash bench/run.sh               the whole comparison (about 10 minutes)
#   bash bench/run.sh --quick       fewer runs, Linux tree and 1 GiB file only
#   bash bench/run.sh --scale       also the 1,000,000-file scale run
#   bash bench/run.sh --shapes      only the rows of many patterns, a wide
#                                   directory and a 2 GiB file (also in the whole run)
#   bash bench/run.sh --keep-cache  never drops the page cache: no cold rows
#                                   (for a machine others share); with any of the above
#
# Environment: VESSRIN_BENCH_CACHE (corpora, default
# ${XDG_CACHE_HOME:-$HOME/.cache}/vessrin-bench), VESSRIN_BENCH_RESULTS (this
# run's figures and chart, default $VESSRIN_BENCH_CACHE/results, emptied
# first), VESSRIN_BENCH_RUNS (timed
# runs per contender and round, default 3, in four rounds),
# VESSRIN_BENCH_THREADS (N, default the number of cores), VESSRIN_BENCH_CLIENT
# (another client binary), VESSRIN_BENCH_PYTHON (the interpreter of the
# Python row, default /usr/bin/python3). Needs the bench stage of scripts/packages:
# bash scripts/packages.sh install bench
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${VESSRIN_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vessrin-bench}
build=$repo/build/bench
runs=${VESSRIN_BENCH_RUNS:-3}
threads=${VESSRIN_BENCH_THREADS:-$(nproc)}
# Short rounds, alternately in reverse order, so that the machine's slower
# and faster spells fall on every contender alike.
rounds=4
quick=0
scale=0
shapes=0
keep_cache=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1; runs=3; rounds=1 ;;
    --scale) scale=1 ;;
    --shapes) shapes=1 ;;
    --keep-cache) keep_cache=1 ;;
    *) echo "usage: $0 [--quick] [--scale] [--shapes] [--keep-cache]" >&2; exit 2 ;;
  esac
done

# The queries, chosen by counting with grep -rlF on each corpus: a string
# no file holds, one that most files hold near their start, one in a few
# dozen files.
absent='Vessrin-absent-QzX9'
linux_common='SPDX-License-Identifier'   # 62,694 of 78,597 files of Linux 6.1
linux_rare='Theodore Ts'                 # 52 files
tree_rare='rare-needle-QZX'              # planted in 40 files by make_corpus.py
linux_include='#include'                 # nearly every C file of Linux 6.1
tree_common='Generated-Corpus-Header'    # at the start of 9 in 10 files, by make_corpus.py
# The directories a user leaves out of a checkout (-x of vessrin).
excluded='.git#build#node_modules'

die() { echo "bench: $*" >&2; exit 1; }

source "$repo/scripts/packages.sh"
lacking=$(packages_missing bench | cut -d' ' -f1 | tr '\n' ' ')
[[ -z $lacking ]] || die "missing: $lacking(bash scripts/packages.sh install bench)"

# --- corpora, made once ---------------------------------------------------
mkdir -p "$cache"
cd "$cache"
if [[ ! -d linux ]]; then
  tarball=$(ls /usr/src/linux-source-*.tar.xz 2>/dev/null | sort -V | tail -n 1)
  [[ -n $tarball ]] || die "no /usr/src/linux-source-*.tar.xz (apt-get install -y linux-source)"
  echo "bench: extracting $tarball"
  rm -rf linux.partial && mkdir linux.partial
  tar -xJf "$tarball" -C linux.partial --strip-components=1
  mv linux.partial linux
fi
if [[ $shapes == 0 && ! -d linux-vcs ]]; then
  echo "bench: copying the Linux tree into a checkout with its .git"
  python3 "$repo/bench/make_corpus.py" vcs linux-vcs linux
fi
if [[ $quick == 0 && $shapes == 0 && ! -d tree ]]; then
  echo "bench: generating the 500,000-file tree"
  python3 "$repo/bench/make_corpus.py" tree tree 500000
fi
# A directory of 300,000 long names, for how soon a stop ends its listing.
[[ -d names-300k ]] || python3 "$repo/bench/make_corpus.py" names names-300k 300000
if [[ ! -f big/long-lines.txt ]]; then
  echo "bench: generating the 1 GiB file"
  mkdir -p big && python3 "$repo/bench/make_corpus.py" bigfile big/long-lines.txt 1024
fi
# The shapes of work that cost by their number of patterns, of directories
# in one directory, or by one file's size.
if [[ $quick == 0 ]]; then
  [[ -d wide-300k ]] || python3 "$repo/bench/make_corpus.py" wide wide-300k 300000
  [[ -d deep-30k ]] || python3 "$repo/bench/make_corpus.py" deep deep-30k 30000
  [[ -d sparse-300k ]] || python3 "$repo/bench/make_corpus.py" sparse sparse-300k 300000
  [[ -f big-2g/big.txt ]] || { mkdir -p big-2g && python3 "$repo/bench/make_corpus.py" bigfile big-2g/big.txt 2048; }
  mkdir -p patterns
  [[ -f patterns/ext-1000.txt ]] || python3 "$repo/bench/make_corpus.py" patterns patterns/ext-1000.txt 1000
  [[ -f patterns/ext-30000.txt ]] || python3 "$repo/bench/make_corpus.py" patterns patterns/ext-30000.txt 30000
  [[ -f patterns/names-1000.txt ]] || python3 "$repo/bench/make_corpus.py" patterns patterns/names-1000.txt 1000 linux
fi
# Shell globs for -g: '*.c' and 999 extensions no file has, which select what '*.c' alone does.
mkdir -p patterns
[[ -f patterns/globs-1000.txt ]] || { echo '*.c'; for ((i = 1; i < 1000; i++)); do printf '*.ext%05d\n' "$i"; done; } \
  >patterns/globs-1000.txt
if [[ ($quick == 0 || $scale == 1) && ! -d tree-1m ]]; then
  echo "bench: generating the 1,000,000-file tree"
  python3 "$repo/bench/make_corpus.py" tree tree-1m 1000000
fi

# --- Vessrin, Release -----------------------------------------------------
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESSRIN_BUILD_BENCH=ON \
  -DVESSRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target VessrinClient vessrin VessrinMicroBench VessrinPatternListSearch VessrinKernelFloor >/dev/null
client=${VESSRIN_BENCH_CLIENT:-$build/VessrinClient/VessrinClient}
# The program users time, run beside the client in every case with the
# client's arguments (VESSRIN_BENCH_PROGRAM: another vessrin binary).
program=${VESSRIN_BENCH_PROGRAM:-$build/vessrin/vessrin}
micro=$build/bench/VessrinMicroBench
# The Python package of this tree, over the library just built.
VESSRIN_LIBRARY=$(find "$build" -name libVessrin.so.1 -print -quit)
python=${VESSRIN_BENCH_PYTHON:-/usr/bin/python3} # Debian's, as python3-vessrin is for
export PYTHONPATH=$repo/python${PYTHONPATH:+:$PYTHONPATH} VESSRIN_LIBRARY
pattern_list_search=$build/bench/VessrinPatternListSearch
kernel_floor=$build/bench/VessrinKernelFloor
# The io_uring floor only where it was built with liburing and the kernel
# lets this process use io_uring.
floors=(floor-plain floor-confined)
if "$kernel_floor" uring 1 "$repo/bench" 2>/dev/null; then floors+=(floor-uring); fi

results=${VESSRIN_BENCH_RESULTS:-$cache/results}
rm -rf "$results" && mkdir -p "$results"

# A row of N threads runs every contender on the first N of the cores this
# script may run on (its CPU affinity, as taskset or a container narrows
# it): no tool gets more cores than threads, and none runs on cores the
# caller kept it off.
mapfile -t allowed_cores < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")')
first_cores() {
  local IFS=,
  echo "${allowed_cores[*]:0:$1}"
}
echo "bench: rows of N threads run on the first N of cores $(first_cores ${#allowed_cores[@]})"

# The file-name patterns of a case, one a line (none: every file).
pattern_file=
# The patterns as ripgrep takes them: extensions in any case, names as given.
rg_globs() {
  local pattern
  while IFS= read -r pattern; do
    if [[ $pattern == '*.'* ]]; then printf '%s\n' --iglob "$pattern"; else printf '%s\n' -g "$pattern"; fi
  done <"$pattern_file"
}

# Sets `cmd` to the argument vector of one contender, pinned to as many
# cores as it runs threads.
contender() {
  contender_command "$@"
  local cores=$threads
  case $1 in
    ours1 | vessrin1 | rg-j1) cores=1 ;;
    ours2 | vessrin2 | rg-j2) cores=2 ;;
  esac
  cmd=(taskset -c "$(first_cores "$cores")" "${cmd[@]}")
}

contender_command() {
  local label=$1 root=$2 query=$3
  case $label in
    ours-f) cmd=("$client" -r -t "$threads" -p "$root" -s "$query" -f "$(paste -sd '#' "$pattern_file")") ;;
    lib) cmd=("$pattern_list_search" "$root" "$pattern_file" "$query" "$threads") ;;
    rg-g)
      # In a script of its own: hyperfine takes a command as one argument,
      # which the kernel caps at 128 KiB, and 30,000 globs are more.
      local script=$results/rg-$(basename "$pattern_file" .txt).sh
      if [[ ! -f $script ]]; then
        mapfile -t cmd < <(rg_globs)
        printf 'exec rg -l -F -uuu %s "$@"\n' "$(printf '%q ' "${cmd[@]}")" >"$script"
      fi
      cmd=(sh "$script" "$query" "$root")
      ;;
    cat) cmd=(sh -c 'cat "$1" >/dev/null' sh "$root/big.txt") ;;
    # The kernel's work alone: list, open, read, close (bench/KernelFloor.cpp).
    floor-*) cmd=("$kernel_floor" "${label#floor-}" "$threads" "$root") ;;
    ours) cmd=("$client" -r -t "$threads" -p "$root" -s "$query") ;;
    ours1) cmd=("$client" -r -t 1 -p "$root" -s "$query") ;;
    ours2) cmd=("$client" -r -t 2 -p "$root" -s "$query") ;;
    rg) cmd=(rg -l -F -uuu "$query" "$root") ;;
    rg-j1) cmd=(rg -j1 -l -F -uuu "$query" "$root") ;;
    rg-j2) cmd=(rg -j2 -l -F -uuu "$query" "$root") ;;
    grep) cmd=(grep -rlF "$query" "$root") ;;
    ugrep) cmd=(ugrep -rlF "$query" "$root") ;;
    # vessrin's own options, beside the same in the others: its default
    # thread count (every core it may use), -i, and directories left out.
    vessrin-default) cmd=("$program" -r -p "$root" -s "$query") ;;
    # The Python package over the same library, counting what it yields.
    python) cmd=("$python" -c 'import sys, vessrin; print(sum(1 for _ in vessrin.search(sys.argv[1], sys.argv[2])))'
                 "$root" "$query") ;;
    vessrin-i) cmd=("$program" -r -i -p "$root" -s "$query") ;;
    rg-i) cmd=(rg -l -F -i -uuu "$query" "$root") ;;
    vessrin-x) cmd=("$program" -r -x "$excluded" -p "$root" -s "$query") ;;
    # One shell glob, and a thousand that select the same files.
    vessrin-g1) cmd=("$program" -r -g '*.c' "$query" "$root") ;;
    rg-g1) cmd=(rg -l -F -uuu -g '*.c' "$query" "$root") ;;
    vessrin-g1000 | rg-g1000)
      local globs=() glob
      while IFS= read -r glob; do globs+=(-g "$glob"); done <"$cache/patterns/globs-1000.txt"
      if [[ $label == rg-g1000 ]]; then cmd=(rg -l -F -uuu "${globs[@]}" "$query" "$root"); else
        cmd=("$program" -r "${globs[@]}" "$query" "$root"); fi
      ;;
    # Matching lines with their numbers, and their counts.
    vessrin-n) cmd=("$program" -r -n -p "$root" -s "$query") ;;
    rg-n) cmd=(rg -n -F -uuu "$query" "$root") ;;
    grep-n) cmd=(grep -rnF "$query" "$root") ;;
    vessrin-c) cmd=("$program" -r -c -p "$root" -s "$query") ;;
    rg-c) cmd=(rg -c -F -uuu "$query" "$root") ;;
    rg-x)
      cmd=(rg -l -F -uuu)
      local name
      for name in ${excluded//#/ }; do cmd+=(-g "!$name/"); done
      cmd+=("$query" "$root")
      ;;
    grep-x)
      cmd=(grep -rlF)
      local name
      for name in ${excluded//#/ }; do cmd+=("--exclude-dir=$name"); done
      cmd+=("$query" "$root")
      ;;
    vessrin*)
      contender_command "ours${label#vessrin}" "$root" "$query"
      local i
      for i in "${!cmd[@]}"; do
        if [[ ${cmd[i]} == "$client" ]]; then cmd[i]=$program; fi
      done
      ;;
  esac
}

# Prints the labels with vessrin's beside each of the client's.
with_vessrin() {
  local label
  for label in "$@"; do
    echo "$label"
    if [[ $label == ours* ]]; then echo "vessrin${label#ours}"; fi
  done
}

# run_case NAME ROOT QUERY WARMUP RUNS ROUNDS CONTENDERS...
# Output goes into a pipe that hyperfine drains, not to /dev/null: GNU grep
# and ugrep notice /dev/null and stop at the first match as if given -q.
# `prepare`, when set, runs before every timed run.
prepare=()
run_case() {
  local name=$1 root=$2 query=$3 warmup=$4 n=$5 r=$6; shift 6
  local labels
  mapfile -t labels < <(with_vessrin "$@")
  set -- "${labels[@]}"
  local dir=$results/$name label status=0 i
  mkdir -p "$dir"
  printf 'corpus=%s\nquery=%s\n' "$root" "$query" >"$dir/meta"
  [[ -f $root.count ]] && printf 'listed=%s\n' "$(cat "$root.count")" >>"$dir/meta"
  echo "bench: $name: result sets"
  local commands=()
  for label in "$@"; do
    contender "$label" "$root" "$query"
    if [[ $label == cat || $label == floor-* ]]; then
      "${cmd[@]}" >/dev/null
    else
      "${cmd[@]}" >"$dir/out-$label.txt" 2>/dev/null || true
    fi
    local text
    text=$(printf '%q ' "${cmd[@]}")
    text=${text% }
    printf '%s\t%s\n' "$label" "$text" >>"$dir/contenders.tsv"
    commands+=("$text")
  done
  local mine=$1   # ours (or vessrin), first, to compare the others with
  for label in "$@"; do
    # The client's are the same as vessrin's; cat, the floors and python print no paths.
    [[ $label == "$mine" || $label == ours* || $label == cat || $label == floor-* || $label == python ]] && continue
    python3 "$repo/bench/harness.py" compare "$root" "$dir/out-$mine.txt" "$dir/out-$label.txt" "$label" "$mine" ||
      status=1
  done
  [[ $status == 0 ]] || die "$name: a result set differs from ours"
  echo "bench: $name: timing"
  for ((i = 1; i <= r; i++)); do
    # Each round runs the contenders in the other order.
    local order=("${commands[@]}")
    if ((i % 2 == 0)); then
      order=()
      for ((j = ${#commands[@]} - 1; j >= 0; j--)); do order+=("${commands[j]}"); done
    fi
    hyperfine -N -i --style basic --output=pipe --warmup "$warmup" --runs "$n" "${prepare[@]}" \
      --export-json "$dir/round$i.json" "${order[@]}" >"$dir/round$i.log" 2>&1
  done
  for label in "$@"; do
    contender "$label" "$root" "$query"
    for i in 1 2 3; do
      /usr/bin/time -f %M -a -o "$dir/rss-$label.txt" "${cmd[@]}" >/dev/null 2>/dev/null || true
    done
  done
}

# reader_case NAME ROOT QUERY MODE: vessrin, rg and grep timed as a reader of
# their output sees them. MODE first-line: from the start to the first line
# in a pipe (then the program is ended); head: the whole of `... | head -1`,
# which ends when the program notices that nobody reads any more.
reader_case() {
  local name=$1 root=$2 query=$3 mode=$4 dir=$results/$1 label text
  mkdir -p "$dir"
  printf 'corpus=%s\nquery=%s\n' "$root" "$query" >"$dir/meta"
  echo "bench: $name: timing"
  local commands=()
  for label in vessrin rg grep; do
    contender "$label" "$root" "$query"
    text=$(printf '%q ' "${cmd[@]}")
    text=${text% }
    [[ $mode == head ]] && text="sh -c $(printf '%q' "$text | head -1")"
    printf '%s\t%s\n' "$label" "$text" >>"$dir/contenders.tsv"
    commands+=("$text")
  done
  if [[ $mode == first-line ]]; then
    python3 "$repo/bench/harness.py" first-line "$dir" "$runs" "$rounds"
    return
  fi
  for ((i = 1; i <= rounds; i++)); do
    local order=("${commands[@]}")
    if ((i % 2 == 0)); then
      order=()
      for ((j = ${#commands[@]} - 1; j >= 0; j--)); do order+=("${commands[j]}"); done
    fi
    hyperfine -N -i --style basic --output=pipe --warmup 1 --runs "$runs" \
      --export-json "$dir/round$i.json" "${order[@]}" >"$dir/round$i.log" 2>&1
  done
}

count_files() {
  [[ -f $1.count ]] || find "$1" -type f | wc -l >"$1.count"
}
count_files linux
[[ $shapes == 0 ]] && count_files linux-vcs
count_files big
[[ $quick == 0 && $shapes == 0 ]] && count_files tree
[[ $quick == 0 || $scale == 1 ]] && count_files tree-1m

shape_cases() {
  count_files wide-300k
  count_files deep-30k
  count_files sparse-300k
  count_files big-2g
  pattern_file=$cache/patterns/ext-1000.txt
  run_case linux-ext1000 linux "$absent" 1 "$runs" 2 ours-f rg-g
  pattern_file=$cache/patterns/names-1000.txt
  run_case linux-names1000 linux "$absent" 1 "$runs" 2 ours-f rg-g
  # More than one argument holds: through the library.
  pattern_file=$cache/patterns/ext-30000.txt
  run_case linux-ext30000 linux "$absent" 1 "$runs" 2 lib rg-g
  pattern_file=
  run_case wide-absent wide-300k "$absent" 1 "$runs" 2 ours rg ugrep
  run_case deep-rare deep-30k "$tree_rare" 1 "$runs" 2 ours grep
  # Mostly empty directories: listing them is nearly all the work.
  run_case sparse-absent sparse-300k "$absent" 1 "$runs" 2 ours rg
  run_case big2g-absent big-2g "$absent" 1 "$runs" 2 ours rg ugrep cat
}
if [[ $shapes == 1 ]]; then
  shape_cases
  python3 "$repo/bench/harness.py" table "$results" "$threads" || true
  exit 0
fi

run_case linux-absent linux "$absent" 2 "$runs" "$rounds" ours ours1 rg rg-j1 grep ugrep vessrin-default
# How far above the kernel's own work a search is, on the same threads.
run_case linux-floor linux "$absent" 2 "$runs" "$rounds" ours "${floors[@]}" rg
run_case linux-common linux "$linux_common" 2 "$runs" "$rounds" ours rg grep ugrep
run_case linux-rare linux "$linux_rare" 2 "$runs" "$rounds" ours rg grep ugrep
# Letters in either case: the absent string read through every byte, beside
# the exact search; and a string some files hold, in other cases too.
run_case linux-ignorecase linux "$absent" 2 "$runs" "$rounds" vessrin-i vessrin-default rg-i
run_case linux-rare-ignorecase linux "${linux_rare,,}" 2 "$runs" "$rounds" vessrin-i rg-i
# Every matching line with its number, and the counts alone, where nearly
# every C file has some: the records must be the others' (as a set).
run_case linux-lines linux "$linux_include" 2 "$runs" "$rounds" vessrin-n rg-n grep-n
run_case linux-counts linux "$linux_include" 2 "$runs" "$rounds" vessrin-c rg-c
# The same search through Python, where most files are results.
run_case linux-python linux "$linux_common" 2 "$runs" "$rounds" vessrin-default python
# A checkout: the Linux tree and its .git, left out, and searched whole.
run_case linux-vcs-excluded linux-vcs "$linux_rare" 2 "$runs" "$rounds" vessrin-x rg-x grep-x vessrin-default
# Two cores, as a small machine or a busy one has.
if ((${#allowed_cores[@]} >= 2)); then
  run_case linux-2cores linux "$absent" 2 "$runs" "$rounds" ours2 rg-j2
else
  echo "bench: linux-2cores skipped: this run may use one core only (${allowed_cores[*]})"
fi
run_case linux-globs linux "$absent" 2 "$runs" "$rounds" vessrin-g1 vessrin-g1000 rg-g1 rg-g1000
# Cold: every run reads the tree from the disk, as the first search after a
# boot does. Only root may drop the page cache.
if [[ $keep_cache == 1 ]]; then
  echo "bench: linux-cold skipped: --keep-cache leaves the page cache alone"
elif [[ $(id -u) == 0 ]]; then
  prepare=(--prepare 'sh -c "sync; echo 3 > /proc/sys/vm/drop_caches"')
  cold=(ours rg)
  [[ $quick == 0 ]] && cold+=(ours1 rg-j1)
  run_case linux-cold linux "$absent" 0 "$runs" "$rounds" "${cold[@]}"
  prepare=()
else
  echo "bench: linux-cold skipped: dropping the page cache needs root"
fi
if [[ $quick == 0 ]]; then
  run_case tree-absent tree "$absent" 1 "$runs" "$rounds" ours rg grep ugrep
fi
run_case big-absent big "$absent" 1 "$runs" "$rounds" ours rg grep ugrep
# Time to the first result, where nearly every file matches.
reader_case linux-first linux "$linux_include" first-line
reader_case linux-head linux "$linux_include" head
if [[ $quick == 0 ]]; then
  reader_case scale-head tree-1m "$tree_common" head
fi
if [[ $scale == 1 ]]; then
  run_case scale-rare tree-1m "$tree_rare" 1 3 1 ours rg
fi
[[ $quick == 0 ]] && shape_cases

echo "bench: containsString against a plain read of big/long-lines.txt"
# Repetitions of the two interleaved at random, so that a slower or faster
# spell of the machine does not fall on one of them alone.
VESSRIN_BENCH_FILE=$cache/big/long-lines.txt "$micro" --benchmark_filter='PlainRead|ContainsString' \
  --benchmark_repetitions=11 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json \
  --benchmark_out="$results/micro.json" --benchmark_out_format=json >/dev/null

echo "bench: how soon a stopped search of the Linux tree, of the 1 GiB file, and of 300,000 names in one directory, ends"
VESSRIN_BENCH_TREE=$cache/linux VESSRIN_BENCH_LARGE=$cache/big VESSRIN_BENCH_WIDE=$cache/names-300k "$micro" --benchmark_filter='StopLatency' --benchmark_format=json \
  --benchmark_out="$results/stop.json" --benchmark_out_format=json >/dev/null

echo
echo "Vessrin $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?'), N = $threads, $(nproc) cores," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), Linux $(uname -r)"
echo
status=0
python3 "$repo/bench/harness.py" table "$results" "$threads" || status=$?
python3 "$repo/bench/harness.py" chart "$results" "$threads" "$results/chart.svg"
echo
echo "bench: the chart: $results/chart.svg"
exit "$status"
