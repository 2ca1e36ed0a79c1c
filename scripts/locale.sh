# The locales of the test command, set here alone so that no stage depends on
# the caller's environment (a bare system has no LANG at all). Sourced:
#
#   locale_use NAME      runs this shell and what it starts in the locale NAME
#                        (LANG and LC_ALL), e.g. C.UTF-8 or ja_JP.UTF-8.
#   locale_make NAME...  makes the locales NAME... there for this shell and
#                        what it starts, without switching to them (a test
#                        that sets LC_ALL itself).
# A locale the system lacks is first compiled from the sources of the
# package locales into build/locales, which needs no root, and found there
# through LOCPATH.

locale_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/locales

# True when the C library knows the locale NAME (it warns otherwise).
locale_works() {
    [[ -z $(LANG=$1 LC_ALL=$1 locale 2>&1 >/dev/null) ]]
}

# Every locale asked for so far: once LOCPATH is set, the C library no longer
# reads the system's locale archive, so each of them is made in LOCPATH too.
locale_names=()

locale_make() {
    local name missing=()
    locale_names+=("$@")
    for name in "${locale_names[@]}"; do
        locale_works "$name" || missing+=("$name")
    done
    ((${#missing[@]} > 0)) || return 0
    export LOCPATH=$locale_dir
    mkdir -p "$locale_dir"
    for name in "${locale_names[@]}"; do
        locale_works "$name" && continue
        # localedef warns (and exits 1) on the sources of some locales;
        # whether the result works is what counts.
        localedef -i "${name%%.*}" -f "${name#*.}" "$locale_dir/$name" >/dev/null 2>&1 || true
        locale_works "$name" || {
            echo "locale: cannot make $name (needs the package locales: bash scripts/packages.sh install test)" >&2
            return 1
        }
    done
}

locale_use() {
    locale_make "$1" || return 1
    export LANG=$1 LC_ALL=$1
}
