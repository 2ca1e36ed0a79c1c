#!/usr/bin/env bash
# Checks Vessrin as a user receives it, after scripts/test-all.sh has built
# build/gcc: installs that build into a scratch prefix and builds an outside
# project (tests/consumer) against it with clang++'s default standard through
# the CMake package, through pkg-config and with a bare compiler line; builds the Debian package, looks
# inside it, unpacks it into a scratch root and runs the programs and the
# consumer from there; renders the manual pages; and packs the Windows zip
# when the MinGW cross compiler is installed. The packages come from the
# presets deb and mingw (build/deb, build/mingw); every other folder is build/pkg-*.
# VESSRIN_PACKAGING_BUILD names another build folder to install instead.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
jobs=${VESSRIN_JOBS:-$(nproc)}

fail() {
    echo "packaging: $*" >&2
    exit 1
}

# The tree the consumer makes and searches, and what a search of it for
# "needle" in *.txt, recursively, must give (sorted).
expect_results() {
    printf '%s\n' "$1/B.TXT" "$1/a.txt" "$1/sub/e.txt"
}

# The consumer is built with clang++, whose default standard (C++14 in clang
# 14) is older than the headers' C++17, so that the CMake package has to
# bring C++17 itself.
clang_standard=$(clang++ -x c++ -E -P - <<<__cplusplus)
[ "${clang_standard%L}" -lt 201703 ] ||
    fail "clang++ defaults to C++17 or later: the consumer would not show that the package asks for C++17"

# Builds the consumer in build/pkg-consumer-$1 (remaining arguments go to
# cmake), runs it on a fresh tree and compares its output.
check_consumer() {
    local name=$1; shift
    local dir=build/pkg-consumer-$name tree=$top/build/pkg-tree-$name
    echo "--- consumer through $name"
    rm -rf "$dir" "$tree"
    cmake -S tests/consumer -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ "$@"
    cmake --build "$dir"
    check_consumer_run "$dir/consumer" "$tree"
}

check_consumer_run() {
    local program=$1 tree=$2 out
    rm -rf "$tree"
    out=$(env -u LD_LIBRARY_PATH "$program" "$tree")
    # The echo of the root, the results; then, searched quietly, the results alone.
    diff <(printf 'TextSearch received root: %s\n' "$tree"; expect_results "$tree"; expect_results "$tree") \
        <(printf '%s\n' "$out") ||
        fail "$program: unexpected results"
}

# Checks that a program of an installed tree binds the library of that tree,
# through its run path.
check_binding() {
    local program=$1 libdir=$2 bound runpath
    # An empty run-path entry is the current directory: libraries planted in
    # a searched tree would be loaded.
    runpath=$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    case ":$runpath:" in *::*) fail "$program has an empty run-path entry: '$runpath'" ;; esac
    bound=$(env -u LD_LIBRARY_PATH ldd "$program" | awk '$1 == "libVessrin.so.1" { print $3 }')
    [ "$(realpath -e "$bound" 2>/dev/null)" = "$(realpath "$libdir/libVessrin.so.1")" ] ||
        fail "$program does not bind libVessrin.so.1 of $libdir: $(ldd "$program" | grep libVessrin)"
}

# Runs VessrinClient and vessrin on the consumer's tree, each bound to the
# library of its own tree: the client's results after its heading, vessrin's
# output as it comes, nothing but the results.
check_programs() {
    local client=$1 vessrin=$2 libdir=$3 tree=$4 out
    check_binding "$client" "$libdir"
    out=$(env -u LD_LIBRARY_PATH "$client" -s needle -f '*.txt' -r -p "$tree")
    diff <(expect_results "$tree") <(printf '%s\n' "$out" | sed '1,/^Outputing Searching result:$/d' | sort) ||
        fail "$client: unexpected results"
    check_binding "$vessrin" "$libdir"
    out=$(env -u LD_LIBRARY_PATH "$vessrin" -s needle -f '*.txt' -r -p "$tree" -t 3)
    diff <(expect_results "$tree") <(printf '%s\n' "$out" | sort) || fail "$vessrin: unexpected output"
}

# The manual page renders without a warning and holds its sections.
check_man_page() {
    local page=$1 text
    text=$(MANWIDTH=80 man --warnings -l "$page" 2>"$top/build/pkg-man.err") || fail "man -l $page failed"
    [ ! -s build/pkg-man.err ] || fail "man -l $page warns: $(cat build/pkg-man.err)"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'FILE-NAME PATTERNS' 'EXIT STATUS' EXAMPLES; do
        grep -qx "$section" <<<"$text" || fail "$page has no section $section"
    done
}

echo "=== packaging: install"
prefix=$top/build/pkg-prefix
rm -rf "$prefix"
cmake --install "${VESSRIN_PACKAGING_BUILD:-build/gcc}" --prefix "$prefix"
libdir=$(dirname "$(find "$prefix" -name libVessrin.so.1.0.0)")
for file in "$libdir/libVessrin.so.1.0.0" "$libdir/libVessrin.so.1" "$libdir/libVessrin.so" \
    "$libdir/cmake/Vessrin/VessrinConfig.cmake" "$libdir/cmake/Vessrin/VessrinConfigVersion.cmake" \
    "$libdir/cmake/Vessrin/VessrinTargets.cmake" "$libdir/pkgconfig/vessrin.pc" \
    "$prefix/include/Vessrin/Exec.h" "$prefix/include/Vessrin/cp.h" "$prefix/include/Vessrin/vessrin.h" "$prefix/bin/VessrinClient" \
    "$prefix/share/man/man1/VessrinClient.1.gz" "$prefix/bin/vessrin" "$prefix/share/man/man1/vessrin.1.gz"; do
    [ -e "$file" ] || fail "not installed: $file"
done
[ -z "$(find "$prefix" -name 'vessrin-win32*')" ] || fail "the test build vessrin-win32 is installed"
[ ! -e "$prefix/include/Vessrin/TextSearch.h" ] || fail "the internal TextSearch.h is installed"
# A grep that reads the whole pipe: grep -q would stop at the first match,
# and the writer's broken pipe would fail the line under pipefail.
readelf -d "$libdir/libVessrin.so.1.0.0" | grep 'SONAME.*\[libVessrin\.so\.1\]' >/dev/null || fail "no SONAME libVessrin.so.1"
# Every installed header compiles alone, from the installed tree only.
for header in "$prefix"/include/Vessrin/*.h; do
    echo "#include <Vessrin/$(basename "$header")>" |
        g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -x c++ - ||
        fail "$header does not compile alone"
done
# The C interface's header compiles alone as C99 too.
echo '#include <Vessrin/vessrin.h>' | gcc -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -x c - ||
    fail "vessrin.h does not compile alone as C99"

# The package files name nothing of the build or source tree.
if grep -rlF "$top" "$libdir/cmake" "$libdir/pkgconfig" "$prefix/include"; then
    fail "installed package files name the source or build tree"
fi

check_consumer cmake -DCMAKE_PREFIX_PATH="$prefix"
# Another major version is refused, not silently taken.
if cmake -S tests/consumer -B build/pkg-consumer-v2 -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DVESSRIN_CONSUMER_VERSION=2.0 >build/pkg-consumer-v2.log 2>&1; then
    fail "find_package(Vessrin 2.0) accepted version 1.0.0"
fi
rm -rf build/pkg-consumer-v2
PKG_CONFIG_PATH=$libdir/pkgconfig check_consumer pkgconfig -DVESSRIN_CONSUMER_PKGCONFIG=ON
echo "--- consumer through a compiler line with pkg-config"
mkdir -p build/pkg-consumer-gxx
# shellcheck disable=SC2046  # pkg-config prints one word per flag
g++ -std=c++17 -Wall -Wextra -Werror -o build/pkg-consumer-gxx/consumer tests/consumer/main.cpp \
    $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs vessrin) -Wl,-rpath,"$libdir"
check_consumer_run build/pkg-consumer-gxx/consumer "$top/build/pkg-tree-gxx"
check_programs "$prefix/bin/VessrinClient" "$prefix/bin/vessrin" "$libdir" "$top/build/pkg-tree-gxx"
# The build tree's own programs, as the Quick start runs them.
build_tree=${VESSRIN_PACKAGING_BUILD:-build/gcc}
check_programs "$build_tree/VessrinClient/VessrinClient" "$build_tree/vessrin/vessrin" \
    "$build_tree/$(realpath --relative-to="$prefix" "$libdir")" "$top/build/pkg-tree-gxx"
echo "--- the Python package, installed beside the library"
cmake --install "$build_tree" --prefix "$prefix" --component python3-vessrin
[ -f "$prefix/lib/python3/dist-packages/vessrin/__init__.py" ] || fail "the Python package is not installed"
out=$(cd / && env PYTHONPATH="$prefix/lib/python3/dist-packages" VESSRIN_LIBRARY="$libdir/libVessrin.so.1" /usr/bin/python3 -c \
    'import sys, vessrin; print(*vessrin.search(sys.argv[1], "needle", patterns=("*.txt",)), sep="\n")' "$top/build/pkg-tree-gxx")
diff <(expect_results "$top/build/pkg-tree-gxx") <(sort <<<"$out") || fail "the installed Python package: unexpected results"
for page in VessrinClient vessrin; do
    MANPAGER="cat" man -M "$prefix/share/man" "$page" | grep 'FILE-NAME PATTERNS' >/dev/null ||
        fail "man does not find the installed $page(1)"
done

echo "=== packaging: manual pages"
check_man_page docs/VessrinClient.1
check_man_page docs/vessrin.1

echo "=== packaging: Debian package"
rm -rf build/deb
cmake --preset deb
cmake --build --preset deb -j "$jobs"
cpack --preset deb
deb=$(echo build/deb/vessrin_*.deb)
[ -f "$deb" ] || fail "cpack made no .deb"
dpkg-deb --info "$deb"
dpkg-deb -c "$deb" | tee build/deb/content.txt
multiarch=$(gcc -print-multiarch)
for path in ./usr/bin/VessrinClient "./usr/lib/$multiarch/libVessrin.so.1.0.0" \
    "./usr/lib/$multiarch/libVessrin.so.1 -> libVessrin.so.1.0.0" "./usr/lib/$multiarch/libVessrin.so -> libVessrin.so.1" \
    ./usr/include/Vessrin/Exec.h ./usr/include/Vessrin/FileSystem.h ./usr/include/Vessrin/cp.h \
    "./usr/lib/$multiarch/cmake/Vessrin/VessrinConfig.cmake" "./usr/lib/$multiarch/pkgconfig/vessrin.pc" \
    ./usr/share/man/man1/VessrinClient.1.gz ./usr/bin/vessrin ./usr/share/man/man1/vessrin.1.gz; do
    grep -qF " $path" build/deb/content.txt || fail "$deb lacks $path"
done
! grep -q 'vessrin-win32' build/deb/content.txt || fail "$deb holds the test build vessrin-win32"
[ "$(dpkg-deb -f "$deb" Package)" = vessrin ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = 1.0.0 ] || fail "package version"
dpkg-deb -f "$deb" Depends | grep 'libstdc++6' >/dev/null || fail "Depends lacks libstdc++6"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep shlibs >/dev/null || fail "no shlibs file"

root=$top/build/pkg-deb-root
rm -rf "$root"
dpkg -x "$deb" "$root"
check_programs "$root/usr/bin/VessrinClient" "$root/usr/bin/vessrin" "$root/usr/lib/$multiarch" "$top/build/pkg-tree-gxx"
check_man_page "$root/usr/share/man/man1/VessrinClient.1.gz"
check_man_page "$root/usr/share/man/man1/vessrin.1.gz"
# The packaged CMake and pkg-config files hold wherever the package is unpacked.
check_consumer deb-cmake -DCMAKE_PREFIX_PATH="$root/usr"
PKG_CONFIG_PATH=$root/usr/lib/$multiarch/pkgconfig check_consumer deb-pkgconfig -DVESSRIN_CONSUMER_PKGCONFIG=ON

echo "=== packaging: Windows zip"
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    rm -rf build/pkg-mingw
    mkdir -p build/pkg-mingw
    cmake --preset mingw
    cmake --build --preset mingw -j "$jobs"
    cpack --preset mingw
    zip=build/mingw/vessrin-1.0.0-win64.zip
    [ -f "$zip" ] || fail "cpack made no zip"
    unpacked=$top/build/pkg-mingw/unpacked
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    (cd "$unpacked" && cmake -E tar xf "$top/$zip")
    ls -l "$unpacked"/vessrin-1.0.0-win64
    exe=$unpacked/vessrin-1.0.0-win64/vessrin.exe
    [ -f "$exe" ] || fail "$zip lacks vessrin.exe"
    grep -q $'^Usage\r$' "$unpacked/vessrin-1.0.0-win64/README.txt" || fail "$zip lacks the usage text (CRLF)"
    # Windows has no MinGW run time: the program must not ask for one.
    if x86_64-w64-mingw32-objdump -p "$exe" | grep -iE 'DLL Name: (libstdc|libgcc|libwinpthread)'; then
        fail "vessrin.exe needs a MinGW run-time DLL that the zip does not carry"
    fi
    # Run the unpacked program under Wine, in a Wine prefix of its own; a Wine
    # that cannot start here is reported and the run skipped.
    if command -v wine >/dev/null; then
        export WINEPREFIX=$top/build/pkg-mingw/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
        rm -rf "$WINEPREFIX"
        if timeout 600 wineboot --init >build/pkg-mingw/wineboot.log 2>&1; then
            tree=$top/build/pkg-tree-gxx
            out=$(cd "$tree" && timeout 120 wine "$exe" -s needle -f '*.txt' -r 2>/dev/null | tr -d '\r' | sort)
            wineserver -k 2>/dev/null || true
            diff <(printf '%s\n' '.\B.TXT' '.\a.txt' '.\sub\e.txt') <(printf '%s\n' "$out") ||
                fail "vessrin.exe from the zip: unexpected results"
        else
            echo "Wine cannot start here (build/pkg-mingw/wineboot.log): vessrin.exe from the zip not run"
        fi
        wineserver -k 2>/dev/null || true
        unset WINEPREFIX
    fi
else
    echo "no MinGW-w64 cross compiler (x86_64-w64-mingw32-g++-posix) here: zip skipped"
fi
echo "=== packaging passed"
