# The locales of the test command, set here alone so that no stage depends on
# the caller's environment (a bare system has no LANG at all). Sourced:
#
#   locale_use NAME   runs this shell and what it starts in the locale NAME
#                     (LANG and LC_ALL), e.g. C.UTF-8 or ja_JP.UTF-8. A
#                     locale the system lacks is first compiled from the
#                     sources of the package locales into build/locales,
#                     which needs no root, and found there through LOCPATH.

locale_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/locales

# True when the C library knows the locale NAME (it warns otherwise).
locale_works() {
    [[ -z $(LANG=$1 LC_ALL=$1 locale 2>&1 >/dev/null) ]]
}

locale_use() {
    local name=$1
    if ! locale_works "$name"; then
        export LOCPATH=$locale_dir
        if ! locale_works "$name"; then
            mkdir -p "$locale_dir"
            # localedef warns (and exits 1) on the sources of some locales;
            # whether the result works is what counts.
            localedef -i "${name%%.*}" -f "${name#*.}" "$locale_dir/$name" >/dev/null 2>&1 || true
            locale_works "$name" || {
                echo "locale: cannot make $name (needs the package locales: bash scripts/packages.sh install test)" >&2
                return 1
            }
        fi
    fi
    export LANG=$name LC_ALL=$name
}
