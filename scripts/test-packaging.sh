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

# Runs a program of an installed tree as a user would: without
# LD_LIBRARY_PATH, its run path finding the library; or, for a package whose
# library lies where the loader looks, with bind_through naming that folder.
run_installed() {
    if [ -n "${bind_through:-}" ]; then
        LD_LIBRARY_PATH=$bind_through "$@"
    else
        env -u LD_LIBRARY_PATH "$@"
    fi
}

check_consumer_run() {
    local program=$1 tree=$2 out
    rm -rf "$tree"
    out=$(run_installed "$program" "$tree")
    # The echo of the root, the results; then, searched quietly, the results alone.
    diff <(printf 'TextSearch received root: %s\n' "$tree"; expect_results "$tree"; expect_results "$tree") \
        <(printf '%s\n' "$out") ||
        fail "$program: unexpected results"
}

# Checks that a program of an installed tree binds the library of that tree.
check_binding() {
    local program=$1 libdir=$2 bound runpath
    # An empty run-path entry is the current directory: libraries planted in
    # a searched tree would be loaded.
    runpath=$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    if [ -n "$runpath" ]; then
        case ":$runpath:" in *::*) fail "$program has an empty run-path entry: '$runpath'" ;; esac
    fi
    bound=$(run_installed ldd "$program" | awk '$1 == "libVessrin.so.1" { print $3 }')
    [ "$(realpath -e "$bound" 2>/dev/null)" = "$(realpath "$libdir/libVessrin.so.1")" ] ||
        fail "$program does not bind libVessrin.so.1 of $libdir: $(ldd "$program" | grep libVessrin)"
}

# Runs VessrinClient and vessrin on the consumer's tree, each bound to the
# library of its own tree: the client's results after its heading, vessrin's
# output as it comes, nothing but the results.
check_programs() {
    local client=$1 vessrin=$2 libdir=$3 tree=$4 out
    check_binding "$client" "$libdir"
    out=$(run_installed "$client" -s needle -f '*.txt' -r -p "$tree")
    diff <(expect_results "$tree") <(printf '%s\n' "$out" | sed '1,/^Outputing Searching result:$/d' | sort) ||
        fail "$client: unexpected results"
    check_binding "$vessrin" "$libdir"
    out=$(run_installed "$vessrin" -s needle -f '*.txt' -r -p "$tree" -t 3)
    diff <(expect_results "$tree") <(printf '%s\n' "$out" | sort) || fail "$vessrin: unexpected output"
}

# A compiler before C++17 gave the errors in file $2: the message that
# C++17 is needed, and the stop after it, nothing else.
check_needs_cxx17() {
    local what=$1 errors=$2
    grep -F 'Vessrin needs C++17 or later' "$errors" >/dev/null || fail "$what: not the message that C++17 is needed: $(cat "$errors")"
    if grep -E ': (fatal )?error: ' "$errors" | grep -v 'NeedsCxx17\.h'; then
        fail "$what: errors beside the message that C++17 is needed"
    fi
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
# Every installed header compiles alone, from the installed tree only; and
# before C++17, each C++ header stops at once with the message that says so.
for header in "$prefix"/include/Vessrin/*.h; do
    echo "#include <Vessrin/$(basename "$header")>" |
        g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -x c++ - ||
        fail "$header does not compile alone"
    # The C interface's header, and Export.h that it includes, are C, for any C++ too.
    case $(basename "$header") in vessrin.h | Export.h) continue ;; esac
    if echo "#include <Vessrin/$(basename "$header")>" |
        g++ -std=c++14 -fsyntax-only -I"$prefix/include" -x c++ - 2>build/pkg-cxx14.err; then
        fail "$header compiles before C++17"
    fi
    check_needs_cxx17 "g++ -std=c++14 on $(basename "$header")" build/pkg-cxx14.err
done
# The C interface's header compiles alone as C99 too.
echo '#include <Vessrin/vessrin.h>' | gcc -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -x c - ||
    fail "vessrin.h does not compile alone as C99"

# The package files name nothing of the build or source tree; vessrin.pc
# names the prefix it was installed to, and its flags are canonical.
if grep -rlF "$top" "$libdir/cmake" "$prefix/include"; then
    fail "installed package files name the source or build tree"
fi
grep -qxF "prefix=$prefix" "$libdir/pkgconfig/vessrin.pc" || fail "vessrin.pc does not name its prefix $prefix"
flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs vessrin)
[ "$(echo "$flags" | xargs)" = "-I$prefix/include -pthread -L$libdir -lVessrin -pthread" ] ||
    fail "vessrin.pc's flags are not canonical: $flags"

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
echo "--- the Python package installed by pip, in a virtual environment, without the network"
venv=$top/build/pkg-venv
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
# pip builds in the folder it is given: a copy, so that the source tree stays clean.
cp -r python "$venv/source"
"$venv/bin/pip" install --quiet --no-index --no-build-isolation "$venv/source" || fail "pip cannot install the package"
out=$(cd / && env VESSRIN_LIBRARY="$libdir/libVessrin.so.1" "$venv/bin/python" -c \
    'import sys, vessrin; assert vessrin.__file__.startswith(sys.prefix), vessrin.__file__
print(*vessrin.search(sys.argv[1], "needle", patterns=("*.txt",)), sep="\n")' "$top/build/pkg-tree-gxx")
diff <(expect_results "$top/build/pkg-tree-gxx") <(sort <<<"$out") || fail "the package installed by pip: unexpected results"
for page in VessrinClient vessrin; do
    MANPAGER="cat" man -M "$prefix/share/man" "$page" | grep 'FILE-NAME PATTERNS' >/dev/null ||
        fail "man does not find the installed $page(1)"
done

echo "=== packaging: manual pages"
check_man_page docs/VessrinClient.1
check_man_page docs/vessrin.1

echo "=== packaging: Debian packages"
multiarch=$(gcc -print-multiarch)
# The packages in the order they install, each with what it must hold
# besides /usr/share/doc/PACKAGE/copyright and changelog.gz. A package named
# here is built, looked into, given to lintian and installed like the others.
debian_packages=(libvessrin1 libvessrin-dev vessrin python3-vessrin)
debian_content() {
    case $1 in
    libvessrin1)
        printf '%s\n' "./usr/lib/$multiarch/libVessrin.so.1.0.0" \
            "./usr/lib/$multiarch/libVessrin.so.1 -> libVessrin.so.1.0.0"
        ;;
    libvessrin-dev)
        printf '%s\n' "./usr/lib/$multiarch/libVessrin.so -> libVessrin.so.1" ./usr/include/Vessrin/Exec.h \
            ./usr/include/Vessrin/FileSystem.h ./usr/include/Vessrin/cp.h ./usr/include/Vessrin/vessrin.h \
            "./usr/lib/$multiarch/cmake/Vessrin/VessrinConfig.cmake" "./usr/lib/$multiarch/pkgconfig/vessrin.pc"
        ;;
    vessrin)
        printf '%s\n' ./usr/bin/VessrinClient ./usr/bin/vessrin ./usr/share/man/man1/VessrinClient.1.gz \
            ./usr/share/man/man1/vessrin.1.gz
        ;;
    python3-vessrin) echo ./usr/lib/python3/dist-packages/vessrin/__init__.py ;;
    esac
}
# The file of a package: the Python package's is the same for every
# architecture.
deb_file() {
    case $1 in
    python3-vessrin) echo "build/deb/${1}_1.0.0_all.deb" ;;
    *) echo "build/deb/${1}_1.0.0_amd64.deb" ;;
    esac
}
# The tags lintian may still give, each with the reason it stays ("*" for
# every package); any other tag fails the check.
lintian_explained() {
    cat <<'END'
*: bogus-mail-host  the maintainer is a placeholder until the build names one (-DVESSRIN_PACKAGE_CONTACT)
*: bogus-mail-host-in-debian-changelog  the same placeholder signs the changelog
libvessrin1: maintscript-calls-ldconfig  CPack writes an ldconfig call into postinst and postrm of a library under /usr/lib; the ldconfig trigger does the same
END
}

rm -rf build/deb
cmake --preset deb
cmake --build --preset deb -j "$jobs"
cpack --preset deb
for package in "${debian_packages[@]}"; do
    deb=$(deb_file "$package")
    [ -f "$deb" ] || fail "cpack made no $deb"
    dpkg-deb --info "$deb"
    dpkg-deb -c "$deb" | tee "build/deb/$package.content"
    while IFS= read -r path; do
        grep -qF " $path" "build/deb/$package.content" || fail "$deb lacks $path"
    done < <(debian_content "$package"
        printf '%s\n' "./usr/share/doc/$package/copyright" "./usr/share/doc/$package/changelog.gz")
    [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$deb: package name"
    [ "$(dpkg-deb -f "$deb" Version)" = 1.0.0 ] || fail "$deb: package version"
    ! grep -q 'vessrin-win32' "build/deb/$package.content" || fail "$deb holds the test build vessrin-win32"
done
# No file in two packages; the others depend on the library of their version.
shared=$(awk '$1 !~ /^d/ { print $6 }' build/deb/*.content | sort | uniq -d)
[ -z "$shared" ] || fail "files in two packages: $shared"
dpkg-deb -f build/deb/libvessrin1_1.0.0_amd64.deb Depends | grep 'libstdc++6' >/dev/null ||
    fail "libvessrin1 does not depend on libstdc++6"
dpkg-deb --ctrl-tarfile build/deb/libvessrin1_1.0.0_amd64.deb | tar -t | grep shlibs >/dev/null ||
    fail "libvessrin1 has no shlibs file"
for package in libvessrin-dev vessrin python3-vessrin; do
    dpkg-deb -f "$(deb_file "$package")" Depends | grep -F 'libvessrin1 (= 1.0.0)' >/dev/null ||
        fail "$package does not depend on libvessrin1 (= 1.0.0)"
done
dpkg-deb -f "$(deb_file python3-vessrin)" Depends | grep -F 'python3 (>= 3.11)' >/dev/null ||
    fail "python3-vessrin does not depend on python3"
[ "$(dpkg-deb -f "$(deb_file python3-vessrin)" Architecture)" = all ] || fail "python3-vessrin is not for every architecture"

lintian_log=build/deb/lintian.log
# Its tags are judged below; a status other than 0 means it could not look.
debs=()
for package in "${debian_packages[@]}"; do debs+=("$(deb_file "$package")"); done
lintian --fail-on none "${debs[@]}" >"$lintian_log" 2>&1 ||
    fail "lintian could not check the packages: $(cat "$lintian_log")"
cat "$lintian_log"
unexplained=$(awk 'NR == FNR { allowed[$1 " " $2] = 1; next }
    /^[EW]: / { package = $2; tag = $3
        if (!((package " " tag) in allowed) && !(("*: " tag) in allowed)) print }' \
    <(lintian_explained) "$lintian_log")
[ -z "$unexplained" ] || fail "lintian tags without a reason here: $unexplained"

# Installed in order into a scratch root, with a dpkg database of its own
# that knows only the system libraries they depend on. The maintainer
# scripts run outside the root with a stand-in for ldconfig, so that
# nothing of this machine changes.
new_dpkg_root() {
    local root=$1 admin=$1/var/lib/dpkg dep
    rm -rf "$root"
    mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$root/stub"
    : >"$admin/available"
    local deps=(libc6 libgcc-s1 libstdc++6 python3)
    # The library reads files through io_uring where it was built with liburing.
    dpkg-query -W liburing2 >/dev/null 2>&1 && deps+=(liburing2)
    for dep in "${deps[@]}"; do
        dpkg-query -s "$dep"
        echo
        : >"$admin/info/$(dpkg-query -W -f='${binary:Package}' "$dep").list"
    done >"$admin/status"
    printf '#!/bin/sh\necho "ldconfig $*" >>"%s/ldconfig.calls"\n' "$root" >"$root/stub/ldconfig"
    chmod +x "$root/stub/ldconfig"
}
dpkg_install() {
    local root=$1
    shift
    PATH=$root/stub:$PATH dpkg --force-script-chrootless --admindir="$root/var/lib/dpkg" --instdir="$root" -i "$@"
}
root=$top/build/pkg-deb-root
new_dpkg_root "$root"
for package in "${debian_packages[@]}"; do
    dpkg_install "$root" "$(deb_file "$package")" || fail "dpkg could not install $package"
done
# A package before the library it needs is refused.
new_dpkg_root "$root-refused"
if dpkg_install "$root-refused" build/deb/vessrin_1.0.0_amd64.deb >build/deb/refused.log 2>&1; then
    fail "dpkg installed vessrin without libvessrin1"
fi
grep -F 'depends on libvessrin1' build/deb/refused.log >/dev/null ||
    fail "dpkg refused vessrin for another reason: $(cat build/deb/refused.log)"
rm -rf "$root-refused"

# The programs of a package find the library where the loader looks (a run
# path in a Debian package is refused), here the root's.
for program in "$root/usr/bin/vessrin" "$root/usr/bin/VessrinClient"; do
    ! readelf -d "$program" | grep -q 'R\(UN\)\?PATH' || fail "$program is packed with a run path"
done
bind_through=$root/usr/lib/$multiarch check_programs "$root/usr/bin/VessrinClient" "$root/usr/bin/vessrin" \
    "$root/usr/lib/$multiarch" "$top/build/pkg-tree-gxx"
check_man_page "$root/usr/share/man/man1/VessrinClient.1.gz"
check_man_page "$root/usr/share/man/man1/vessrin.1.gz"
# The Python module of the root, over the root's library.
out=$(cd / && env PYTHONPATH="$root/usr/lib/python3/dist-packages" VESSRIN_LIBRARY="$root/usr/lib/$multiarch/libVessrin.so.1" \
    /usr/bin/python3 -c 'import sys, vessrin; print(*vessrin.search(sys.argv[1], "needle", patterns=("*.txt",)), sep="\n")' \
    "$top/build/pkg-tree-gxx")
diff <(expect_results "$top/build/pkg-tree-gxx") <(sort <<<"$out") || fail "python3-vessrin: unexpected results"

# Built against the installed libvessrin-dev: through the CMake package
# from its place, through pkg-config with the root as its sysroot, and on a
# compiler line with each compiler at its own default standard.
check_consumer deb-cmake -DCMAKE_PREFIX_PATH="$root/usr"
deb_pkgconfig=(env PKG_CONFIG_LIBDIR="$root/usr/lib/$multiarch/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root")
# Where the package is installed, the flags name no folder the compiler
# searches anyway.
flags=$(PKG_CONFIG_LIBDIR="$root/usr/lib/$multiarch/pkgconfig" pkg-config --cflags --libs vessrin)
[ "$(echo "$flags" | xargs)" = "-pthread -lVessrin -pthread" ] || fail "vessrin.pc's flags are not canonical: $flags"
PKG_CONFIG_LIBDIR=$root/usr/lib/$multiarch/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root \
    check_consumer deb-pkgconfig -DVESSRIN_CONSUMER_PKGCONFIG=ON
for compiler in g++ clang++; do
    echo "--- consumer through a $compiler line at its default standard"
    out=build/pkg-consumer-deb-$compiler
    mkdir -p "$out"
    # shellcheck disable=SC2046  # pkg-config prints one word per flag
    if "$compiler" -Wall -Wextra -Werror -o "$out/consumer" tests/consumer/main.cpp \
        $("${deb_pkgconfig[@]}" pkg-config --cflags --libs vessrin) 2>"$out/errors.txt"; then
        bind_through=$root/usr/lib/$multiarch check_consumer_run "$out/consumer" "$top/build/pkg-tree-deb-$compiler"
    else
        # Only before C++17, and then with the one message that says so,
        # and the compilation stopped there.
        cat "$out/errors.txt"
        standard=$("$compiler" -x c++ -E -P - <<<__cplusplus)
        [ "${standard%L}" -lt 201703 ] || fail "$compiler at C++17 or later could not build the consumer"
        check_needs_cxx17 "$compiler" "$out/errors.txt"
    fi
done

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
